/*
 * Builds archives piece by piece for the tests, makes the contents that go into them and spells
 * out lines of program output to compare with. ArchiveBuilder appends to one buffer and returns
 * itself, so calls chain in archive order; the end marker is written only by end(), which
 * therefore comes last. Sample contents depend on size and seed alone, so a failing case can be
 * repeated.
 */
#include "tests/support/TestArchive.h"

#include <stdexcept>

#include "runctl/RunControl.h"
#include "tools/common/SfxWriter.h"

const std::string CRLF = "\r\n";

// Sizes and CRC come from the two arrays as given, the CRC from the original. Nothing checks that
// packed unpacks to original, so a test can also describe a member that does not.
MemberRecord memberRecord(uint8_t method, const std::string& name, const Bytes& packed, const Bytes& original) {
  MemberRecord record;
  record.method = method;
  record.setName(name);
  record.packedSize = static_cast<uint32_t>(packed.size());
  record.unpackedSize = static_cast<uint32_t>(original.size());
  record.crc = crc16(original);
  record.date = TEST_MEMBER_DATE;
  record.time = TEST_MEMBER_TIME;
  return record;
}

ArchiveBuilder& ArchiveBuilder::member(uint8_t method, const std::string& name, const Bytes& packed,
                                       const Bytes& original) {
  return member(memberRecord(method, name, packed, original), packed);
}

// Appends packed whole, whatever size the record states.
ArchiveBuilder& ArchiveBuilder::member(const MemberRecord& record, const Bytes& packed) {
  appendMemberHeader(archive_, record);
  archive_.insert(archive_.end(), packed.begin(), packed.end());
  return *this;
}

ArchiveBuilder& ArchiveBuilder::stored(const std::string& name, const Bytes& data) {
  return member(2, name, data, data);
}

ArchiveBuilder& ArchiveBuilder::raw(const Bytes& bytes) {
  archive_.insert(archive_.end(), bytes.begin(), bytes.end());
  return *this;
}

// A piece that ends in a backslash becomes a folder record without it, so a lone "\" gives the
// empty path. Any other becomes a stored member holding dataOf(piece), or its own name when dataOf
// is null.
Bytes folderPiecesArchive(const std::vector<std::string>& pieces, Bytes (*dataOf)(const std::string& name)) {
  ArchiveBuilder builder;
  for (const std::string& piece : pieces) {
    if (!piece.empty() && piece.back() == '\\') {
      builder.folder(piece.substr(0, piece.size() - 1));
    } else {
      builder.stored(piece, dataOf ? dataOf(piece) : bytesOf(piece));
    }
  }
  return builder.end().bytes();
}

ArchiveBuilder& ArchiveBuilder::folder(const std::string& path) {
  appendFolderRecord(archive_, path);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::end() {
  appendEndMarker(archive_);
  return *this;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A state of 0 would stay 0 for ever. The samplers add a constant to the multiplied seed, so that
// seed 0 works too.
static uint32_t nextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

Bytes sampleText(size_t size, uint32_t seed) {
  static const char* const WORDS[] = {"the ",        "archive ", "member ", "DOS ",     "floppy ",
                                      "extract ",    "and ",     "of ",     "file\r\n", "a ",
                                      "compressed ", "table ",   "0x90 ",   "run ",     "zzzzzzzz "};
  Bytes text;
  uint32_t state = seed * 2654435761u + 1;
  while (text.size() < size) {
    const char* word = WORDS[nextRandom(state) % 15];
    // The last word is cut short where needed, so the text has exactly the size asked for.
    for (const char* at = word; *at != 0 && text.size() < size; ++at) text.push_back(static_cast<uint8_t>(*at));
  }
  return text;
}

Bytes sampleBinary(size_t size, uint32_t seed) {
  Bytes data;
  uint32_t state = seed * 2246822519u + 7;
  while (data.size() < size) {
    uint32_t value = nextRandom(state);
    // About one value in seven asks for a run, of 0 to 299 equal bytes; the others give a single
    // byte. A run of 0 adds nothing and the loop draws again.
    size_t run = (value >> 24) % 7 == 0 ? value % 300 : 1;
    uint8_t byte = (value >> 8) % 5 == 0 ? 0x90 : static_cast<uint8_t>(value);
    for (size_t i = 0; i < run && data.size() < size; ++i) data.push_back(byte);
  }
  return data;
}

const EmbeddedStub& testStub() { return EMBEDDED_STUBS[0]; }

std::string testCpuOption() { return std::string("--cpu=") + stubCpuName(testStub().cpu); }

std::string stubVersionLines() {
  std::string lines;
  // Each processor gets one line, 8086 first: no stub, a placeholder or a real program. The last
  // two both go on to state the sizes.
  for (StubCpu cpu : {StubCpu::CPU_8086, StubCpu::CPU_386}) {
    const bool is8086 = cpu == StubCpu::CPU_8086;
    const std::string file = is8086 ? "MELDIX86.EXE" : "MELDIX.EXE";
    lines += std::string("stub for --cpu=") + (is8086 ? "8086" : "386") + ": ";
    const EmbeddedStub* stub = embeddedStub(cpu);
    if (stub == nullptr) {
      lines += "none: this build did not make " + file + ", so it makes no file with it\n";
      continue;
    }
    lines += (stub->isPlaceholder ? "placeholder, no DOS program (this build makes no self-extracting files)" : file) +
             ", " + std::to_string(stub->fileSize) + " bytes, load image " + std::to_string(stub->imageLength) +
             " bytes, needs " + (is8086 ? "an 8086 or later" : "an 80386 or later") + "\n";
  }
  return lines;
}

Bytes selfExtractingFile(const Bytes& archive, const std::string& baseName, const EmbeddedStub& stub) {
  std::string error;
  std::optional<Bytes> file = makeSelfExtractingFile(stub, baseName, archive, error);
  // Throws, so that a test stops with the writer's reason instead of going on without a file.
  if (!file) throw std::runtime_error(error);
  return *file;
}

time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Lets mktime work out whether summer time holds on that date.
  local.tm_isdst = -1;
  return mktime(&local);
}

// The name field is always 13 bytes: a longer name is cut, a shorter one filled with NULs, so
// README.TXT is followed by three. The verb comes without its "ing".
std::string announceLine(const std::string& verb, const std::string& name) {
  std::string field = name.substr(0, 13);
  field.resize(13, '\0');
  return CRLF + verb + "ing > " + field;
}

std::string folderAnnounceLine(const std::string& folder, const std::string& name) {
  std::string line = announceLine(" Extract", name);
  // Put in after the name was cut and padded, so the folder takes none of the 13 bytes.
  if (!folder.empty()) line.insert(ANNOUNCE_NAME_OFFSET, folder + "\\");
  return line;
}

std::string bannerText() {
  return "MELDIX self-extractor 1.0  -  made by the MELDIX team\r\n"
         "/H gives help.  Copyright (C) 2026 the MELDIX team.  MIT licence.";
}

// Lower case does not pass: "00FF" is a hex word, "00ff" is not.
bool isHexWord(const std::string& text) {
  return text.size() == 4 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}
