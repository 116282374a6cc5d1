/*
 * Writes and reads the text that pairs short DOS paths with longer host names, and finds that text
 * again among an archive's members. A writer calls nameListLine once per entry; reading runs the
 * other way, from findNameList through extractMember into a sink, then readNameList, readLine and
 * unescaped. Reading is strict: one malformed line rejects the whole text, which is how an
 * ordinary text member is told from a list. The resulting map is keyed by upper-cased paths, and
 * longNameAt and longPathAt look names up in it. longNameFault works on a single name, apart from
 * the map.
 */
#include "tools/common/NameList.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "tools/common/SfxInspect.h"
#include "tools/common/StubTest.h"
#include "tools/common/ToolSupport.h"

namespace {

// Shared by nameListLine and readLine: changing it would make lists already packed unreadable.
constexpr size_t SHORT_NAME_COLUMNS = 12;
// Name lists are small; a larger member is not read as one.
constexpr uint32_t LARGEST_NAME_LIST = 1u << 20;

// ASCII letters in upper case, as the list keys its short paths.
std::string upperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Keeps the data the core writes for a member.
class KeepingSink final : public MemoryDosFileSink {
 public:
  bool create(const char*) override { return true; }
  uint16_t write(const uint8_t* bytes, uint16_t count) override {
    data.insert(data.end(), bytes, bytes + count);
    return count;
  }
  bool setDateTime(uint16_t, uint16_t) override { return true; }
  void close() override {}

  // Grows with each write and is not cleared by create, so each member tried needs a fresh sink.
  Bytes data;
};

// Accepts both letter cases; -1 marks a character that is no hex digit.
int hexDigit(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  return -1;
}

// The escaped name back as bytes; nothing for a backslash that escapes
// nothing the packer writes.
std::optional<std::string> unescaped(const std::string& text) {
  std::string name;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      name += '\\';
      ++i;
      continue;
    }
    // All four characters of \xNN must be present, so an escape cut off at the end of the line is
    // refused.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return std::nullopt;
    int high = hexDigit(text[i + 2]);
    int low = hexDigit(text[i + 3]);
    if (high < 0 || low < 0) return std::nullopt;
    // For \xE9, 14 * 16 + 9 gives byte 233.
    name += static_cast<char>(high * 16 + low);
    // Together with the loop's own step this passes the four characters of the escape.
    i += 3;
  }
  return name;
}

// Splits one line, without its CR LF, into the upper-cased short path and the unescaped long name.
std::optional<std::pair<std::string, std::string>> readLine(const std::string& line) {
  size_t shortEnd = line.find(' ');
  if (shortEnd == 0 || shortEnd == std::string::npos) return std::nullopt;
  // A 7-character path gives max(7, 12) + 2 = 14, a 16-character one gives 18. A further blank at
  // that position belongs to the long name.
  const size_t longStart = std::max(shortEnd, SHORT_NAME_COLUMNS) + 2;
  // Refuses a line with nothing after the gap, so a long name read here is never empty.
  if (line.size() <= longStart) return std::nullopt;
  for (size_t i = shortEnd; i < longStart; ++i) {
    if (line[i] != ' ') return std::nullopt;
  }
  std::string shortName = line.substr(0, shortEnd);
  for (char& character : shortName) {
    if (static_cast<unsigned char>(character) < 0x21 || static_cast<unsigned char>(character) > 0x7E)
      return std::nullopt;
    character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  }
  for (size_t i = longStart; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) < 0x20 || static_cast<unsigned char>(line[i]) > 0x7E) return std::nullopt;
  }
  std::optional<std::string> longName = unescaped(line.substr(longStart));
  if (!longName) return std::nullopt;
  return std::make_pair(shortName, *longName);
}

}  // namespace

std::string nameListLine(const std::string& shortPath, const std::string& hostName) {
  std::string line = shortPath;
  // The max keeps a path longer than 12 characters from being cut.
  line.resize(std::max(line.size(), SHORT_NAME_COLUMNS), ' ');
  return line + "  " + escapedText(hostName) + "\r\n";
}

std::optional<LongNames> readNameList(const Bytes& text) {
  LongNames names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end + 1 < text.size() && !(text[end] == '\r' && text[end + 1] == '\n')) ++end;
    if (end + 1 >= text.size()) return std::nullopt;  // every line ends in CR LF
    std::optional<std::pair<std::string, std::string>> entry =
        readLine(std::string(text.begin() + static_cast<ptrdiff_t>(start), text.begin() + static_cast<ptrdiff_t>(end)));
    // Keys are compared after upper-casing, so two paths differing only in case count as
    // duplicates and reject the list.
    if (!entry || names.count(entry->first) != 0) return std::nullopt;
    names.insert(*entry);
    start = end + 2;
  }
  if (names.empty()) return std::nullopt;
  return names;
}

std::optional<FoundNameList> findNameList(ByteView file, const ArchiveWalk& walk, const std::string& typedPassword) {
  // Every path the list may name: the members', their folders' and each
  // folder's parents, up to the top.
  std::unordered_set<std::string> paths;
  auto addFolder = [&](const std::string& folder) {
    // For A\B\C this inserts A\B\C, A\B and A. It stops at the first path already present, whose
    // parents went in before it.
    for (size_t end = folder.size(); end != 0 && paths.insert(upperCase(folder.substr(0, end))).second;) {
      size_t cut = folder.rfind('\\', end - 1);
      end = cut == std::string::npos ? 0 : cut;
    }
  };
  for (const MemberEntry& member : walk.members) {
    paths.insert(upperCase(memberPath(member)));
    addFolder(member.folder);
  }
  for (const FolderEntry& folder : walk.folders) addFolder(folder.path);
  for (auto member = walk.members.rbegin(); member != walk.members.rend(); ++member) {
    // An empty member cannot be a list, and the size limit is checked before any decoding is
    // spent.
    if (member->unpackedSize == 0 || member->unpackedSize > LARGEST_NAME_LIST) continue;
    KeepingSink sink;
    if (!extractMember(file, *member, typedPassword, sink).passed) continue;
    std::optional<LongNames> list = readNameList(sink.data);
    if (!list) continue;
    // Text that merely has the right form is passed over here, and the search goes on to the
    // member before it.
    bool allMembers =
        std::all_of(list->begin(), list->end(), [&](const auto& entry) { return paths.count(entry.first) != 0; });
    if (allMembers) return FoundNameList{*list, member->headerOffset};
  }
  return std::nullopt;
}

std::string longNameAt(const LongNames& names, const std::string& dosPath) {
  auto found = names.find(upperCase(dosPath));
  return found == names.end() ? "" : found->second;
}

std::string longPathAt(const LongNames& names, const std::string& dosPath) {
  std::string path;
  bool any = false;
  size_t start = 0;
  for (;;) {
    size_t end = dosPath.find('\\', start);
    std::string level = dosPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Keys are whole paths, so each level is looked up by its prefix: for DOCS\A.TXT first DOCS,
    // then DOCS\A.TXT. At the last level end is npos and the prefix is the full path.
    std::string longName = longNameAt(names, dosPath.substr(0, end));
    any = any || !longName.empty();
    path += (path.empty() ? "" : "/") + (longName.empty() ? level : longName);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return any ? path : "";
}

std::optional<std::string> longNameFault(const std::string& name) {
  constexpr size_t LONGEST_FILE_NAME = 255;
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it names a folder";
  // Counts bytes, not characters, so a name in multi-byte UTF-8 reaches the limit with fewer
  // characters.
  if (name.size() > LONGEST_FILE_NAME) return "it is longer than 255 bytes";
  for (size_t at = 0; at < name.size();) {
    uint32_t codePoint = 0;
    size_t length = utf8SequenceAt(name, at, codePoint);
    // This return also keeps the loop moving, since a length of 0 would never advance it.
    if (length == 0) return "it is not valid UTF-8";
    if (isControlCharacter(codePoint)) return "it holds a control character";
    if (codePoint == '/') return "it holds a /";
    at += length;
  }
  return std::nullopt;
}
