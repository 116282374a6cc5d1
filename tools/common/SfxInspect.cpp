/*
 * Judges a self-extracting file by its bytes and turns what was found into text and JSON.
 * inspectStub reads the MZ header, works out where the archive begins, picks the embedded stub of
 * the same layout with the fewest differing bytes, and only then reads the self-name and the
 * changed ranges. refusedName and skippedBecause put the name rules' verdicts into words, given a
 * self-name to compare with. The rest are formatters that keep no state, and memberJson builds its
 * object from several of them.
 */
#include "tools/common/SfxInspect.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "archive/FolderRecord.h"
#include "archive/InputStream.h"
#include "output/FolderName.h"
#include "output/OutputName.h"
#include "runbase/LittleEndian.h"
#include "runbase/Run.h"
#include "runctl/LoadImage.h"
#include "tools/common/StubTest.h"

// Findings that are only notes leave the answer false, as does an empty list.
bool ArchiveWalk::damaged() const {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& finding) { return finding.damage; });
}

namespace {

// Why the name rules refuse a name (its 13-byte field as stored, or a level
// of a folder path), behind "its name" or "the level".
std::string nameRefusalText(NameRefusal refusal, const std::string& name) {
  switch (refusal) {
    case NameRefusal::NONE: break;
    case NameRefusal::CONTROL_CHARACTER: return "holds control characters";
    case NameRefusal::HIGH_BYTE: return "holds a byte from 0x80 on, which not every DOS takes alike";
    case NameRefusal::UNSAFE_CHARACTER:
      return std::string("holds a path character or one that DOS refuses or not every DOS takes (") +
             UNSAFE_NAME_CHARACTERS + ")";
    case NameRefusal::EMPTY: return "is empty";
    case NameRefusal::NO_ZERO_BYTE: return "holds 13 characters and no zero byte";
    case NameRefusal::LEADING_BLANK: return "begins with a blank, which DOS refuses";
    case NameRefusal::SECOND_DOT:
      // One refusal covers both a name such as A.B.C and the parent folder, so the name decides
      // the wording. It may come in escaped, since dots are not changed by escaping.
      return name == ".." ? "is .., a folder" : "holds more than one dot, which DOS refuses";
    case NameRefusal::DOT: return "is ., a folder";
    case NameRefusal::DEVICE: return "is that of a DOS device";
  }
  return "";
}

}  // namespace

std::optional<std::string> refusedFolder(const std::string& path) {
  // The length must be checked before the cast to uint8_t below: a path of 256 bytes would be
  // passed on with length 0.
  if (path.size() > FOLDER_PATH_MAX)
    return "its folder path is longer than " + std::to_string(FOLDER_PATH_MAX) + " bytes";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(path.data());
  FolderVerdict verdict = folderPathVerdict(bytes, static_cast<uint8_t>(path.size()));
  // The level runs from levelStart to the next backslash, or to the path's end for the last one:
  // in A\BC\D a levelStart of 2 gives a levelEnd of 4 and the level BC. A levelStart beyond the
  // path's end would make substr throw.
  size_t levelEnd = path.find('\\', verdict.levelStart);
  std::string level = escapedText(path.substr(
      verdict.levelStart, levelEnd == std::string::npos ? std::string::npos : levelEnd - verdict.levelStart));
  switch (verdict.refusal) {
    case FolderRefusal::NONE: return std::nullopt;
    case FolderRefusal::EMPTY_LEVEL: return "its folder path " + escapedText(path) + " has an empty level";
    case FolderRefusal::LEVEL_REFUSED:
      // A level has no 13-byte field, so the wording about a missing zero byte would make no sense
      // here; the level is simply too long for 8.3.
      if (verdict.levelRefusal == NameRefusal::NO_ZERO_BYTE)
        return "the level " + level + " of its folder path is no DOS 8.3 name";
      return "the level " + level + " of its folder path " + nameRefusalText(verdict.levelRefusal, level);
    case FolderRefusal::NOT_8_3: return "the level " + level + " of its folder path is no DOS 8.3 name";
  }
  return std::nullopt;
}

// The running program's name is compared as DOS 2 compares it, where the
// stub's path is its self-name field (later DOS compare the file's real
// path, the same whenever the file keeps its self-name).
std::optional<std::string> refusedName(const MemberEntry& member, const std::string& selfName) {
  // The first reason found is the one given: the folder, then the name, then the self-name.
  if (std::optional<std::string> folder = refusedFolder(member.folder)) return folder;
  std::string name = memberName(member);
  // The raw field is judged, not the string above, which no longer tells whether a zero byte ended
  // it.
  NameRefusal refusal = outputNameRefusal(member.name);
  if (refusal == NameRefusal::NO_ZERO_BYTE) return "its name field holds 13 characters and no zero byte";
  if (refusal != NameRefusal::NONE) return "its name " + nameRefusalText(refusal, name);
  // Only a member at the top can meet the stub's own file, as a folder gives it another path. Case
  // is ignored, so game.exe matches GAME.EXE.
  if (member.folder.empty() && !selfName.empty() && strcasecmp(name.c_str(), selfName.c_str()) == 0) {
    return "its name is the file's self-name: extracted into the folder the stub runs from, it would write over "
           "the stub's own file";
  }
  return std::nullopt;
}

std::optional<std::string> skippedBecause(const MemberEntry& member, MemberVerdict verdict,
                                          const std::string& selfName) {
  switch (verdict) {
    // The reason is worked out afresh here and may come back empty, for instance when selfName is
    // empty but the name was refused for matching it; the general text then stands in.
    case MemberVerdict::NAME_REFUSED: return refusedName(member, selfName).value_or("its name may not become a file");
    case MemberVerdict::PATH_TOO_LONG:
      return "its path " + shownMemberPath(member) + " is longer than the " + std::to_string(DOS_PATH_LIMIT) +
             " characters DOS takes";
    case MemberVerdict::CREATE_FAILED: return "its file cannot be made in its folder";
    default: return std::nullopt;
  }
}

std::string memberPath(const MemberEntry& member) {
  return member.folder.empty() ? memberName(member) : member.folder + "\\" + memberName(member);
}

// The path is split before it is escaped, because escapedText doubles backslashes: A\B given to it
// whole would come out as A\\B. The last level has no backslash behind it and is added after the
// loop.
std::string shownDosPath(const std::string& path) {
  std::string shown;
  size_t start = 0;
  for (size_t end = path.find('\\'); end != std::string::npos; end = path.find('\\', start)) {
    shown += escapedText(path.substr(start, end - start)) + "\\";
    start = end + 1;
  }
  return shown + escapedText(path.substr(start));
}

std::string shownMemberPath(const MemberEntry& member) {
  return (member.folder.empty() ? "" : shownDosPath(member.folder) + "\\") + escapedText(memberName(member));
}

bool decoderReadsToTheEnd(uint8_t method) { return method >= 1 && method <= 3; }

// The report is filled step by step, and an early return leaves the later fields at their
// defaults: buildStub is null after NOT_MZ and OTHER_STUB, and selfName is empty after TRUNCATED
// too.
StubReport inspectStub(ByteView file) {
  StubReport report;
  report.fileSize = file.size();
  uint8_t head[MZ_LAYOUT_READ_SIZE] = {};
  // A file shorter than the header area leaves zeros in the rest of head, so the layout is never
  // read from beyond the file.
  std::copy(file.begin(), file.begin() + static_cast<ptrdiff_t>(std::min<size_t>(file.size(), sizeof head)), head);
  report.signature[0] = head[0];
  report.signature[1] = head[1];
  LoadImageLayout layout{};
  if (readLoadImageLayout(head, layout) == Status::FAILED) {
    report.verdict = StubVerdict::NOT_MZ;
    return report;
  }
  report.headerBytes = layout.headerBytes;
  // An image length of 0 means that none is declared, so the optional stays empty rather than
  // holding 0.
  if (layout.imageLength != 0) report.declaredImage = layout.imageLength;
  // With 32 header bytes and an image of 1000 the archive begins at 1032. The sum is made in 64
  // bits so that it cannot wrap, and it may lie beyond the end of a short file; compare it with
  // fileSize before use.
  report.archiveOffset =
      uint64_t{report.headerBytes} + (layout.imageLength != 0 ? layout.imageLength : EMBEDDED_STUBS[0].imageLength);
  // The size test comes first because the calls here are handed a pointer into the image, which
  // must lie wholly inside the file.
  if (layout.imageLength != 0 && report.archiveOffset <= file.size() &&
      isMeldixImage(layout, file.data() + layout.headerBytes)) {
    report.meldixStub = true;
    report.computedCheck = meldixCoveredCheck(layout, file.data() + layout.headerBytes);
    report.storedCheck = meldixStoredCheck(layout, file.data() + layout.headerBytes);
  }
  // The stubs of this build with the file's layout; the file is compared
  // with the one it differs from in fewest bytes.
  uint64_t fewestChanged = UINT64_MAX;
  for (size_t i = 0; i < EMBEDDED_STUB_COUNT; ++i) {
    const EmbeddedStub& stub = EMBEDDED_STUBS[i];
    const uint32_t stubHeaderBytes = mzHeaderBytes(stub.file);
    // Without a declared image length the header size alone decides whether a stub is a candidate.
    if (report.headerBytes != stubHeaderBytes || (report.declaredImage && *report.declaredImage != stub.imageLength))
      continue;
    uint64_t changed = countChangedBytes(stub, file.data(), file.size());
    // The strict comparison keeps the earlier stub when two differ from the file in equally many
    // bytes.
    if (changed < fewestChanged) {
      fewestChanged = changed;
      report.buildStub = &stub;
    }
  }
  if (report.buildStub == nullptr) {
    report.verdict = StubVerdict::OTHER_STUB;
    return report;
  }
  const EmbeddedStub& stub = *report.buildStub;
  // This must stay ahead of the self-name reads below, which rely on the file holding the whole
  // stub.
  if (file.size() < stub.fileSize) {
    report.verdict = StubVerdict::TRUNCATED;
    return report;
  }
  const uint8_t* field = file.data() + stub.selfNameOffset;
  const uint8_t* fieldEnd = field + SELF_NAME_FIELD_SIZE;
  const uint8_t* nameEnd = std::find(field, fieldEnd, 0);
  report.selfName.assign(field, nameEnd);
  // The first test keeps nameEnd + 1 from passing the field's end when there is no zero byte. A
  // zero in the field's last byte leaves nothing to compare and counts as well formed.
  report.selfNameWellFormed =
      nameEnd != fieldEnd && std::all_of(nameEnd + 1, fieldEnd, [](uint8_t byte) { return byte == SELF_NAME_FILL; });
  std::vector<ByteRange>& ranges = report.changedRanges;
  report.changedBytes = countChangedBytes(stub, file.data(), file.size(), [&](size_t offset) {
    // An offset right behind the last range lengthens it, any other opens a new one: 5, 6 and 9
    // become a range of 2 at 5 and one of 1 at 9. This needs the offsets in ascending order.
    if (!ranges.empty() && ranges.back().start + ranges.back().length == offset) {
      ++ranges.back().length;
    } else {
      ranges.push_back(ByteRange{offset, 1});
    }
  });
  report.verdict = report.changedBytes == 0 ? StubVerdict::INTACT : StubVerdict::CHANGED;
  return report;
}

std::string escapedText(const uint8_t* bytes, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = bytes[i];
    // Doubling keeps a stored backslash followed by x41 apart from an escaped byte.
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      // Room for the backslash, the x, two digits and the closing zero.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    }
  }
  return text;
}

std::string escapedText(const std::string& text) {
  return escapedText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string memberName(const MemberEntry& member) {
  const uint8_t* end = std::find(member.name, member.name + NAME_FIELD_SIZE, 0);
  return std::string(member.name, end);
}

std::string hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string ratioText(const MemberEntry& member) {
  if (member.unpackedSize == 0) return "-";
  char text[16];
  // The factor 100.0 makes this floating point, so large sizes do not overflow: 250 of 1000 gives
  // 25.0%. Two 32-bit sizes give at most 429496729500.0%, which with its closing zero just fills
  // the buffer.
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * member.packedSize / member.unpackedSize);
  return text;
}

std::string dosDateText(uint16_t date) {
  char text[16];
  // Seven bits of years since 1980, four of month, five of day: 0x28CF gives 20, 6 and 15, so
  // 2000-06-15. A zero word gives 1980-00-00.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu);
  return text;
}

std::string dosTimeText(uint16_t time) {
  char text[16];
  // Seconds are stored halved: 0x6B2F holds 13, 25 and 15, shown as 13:25:30. The field's largest
  // value, 31, shows as 62.
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2);
  return text;
}

const char* stubVerdictName(StubVerdict verdict) {
  switch (verdict) {
    case StubVerdict::NOT_MZ: return "not-mz";
    case StubVerdict::TRUNCATED: return "truncated";
    case StubVerdict::OTHER_STUB: return "other-stub";
    case StubVerdict::INTACT: return "intact";
    case StubVerdict::CHANGED: return "changed";
  }
  return "";
}

std::string jsonString(const std::string& bytes, bool bytesAsCodePoints) {
  std::string text;
  if (!bytesAsCodePoints) {
    text = bytes;
  } else {
    for (unsigned char character : bytes) {
      if (character < 0x80) {
        text += static_cast<char>(character);
      } else {
        text += static_cast<char>(0xC0 | (character >> 6));
        text += static_cast<char>(0x80 | (character & 0x3F));
      }
    }
  }
  // The result carries its own quotes and is pure ASCII. Without the replace handler, dump would
  // throw on bytes that are not valid UTF-8.
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

static std::string jsonOffset(const std::optional<uint64_t>& offset) {
  // null keeps a missing offset apart from a real offset of 0.
  return offset ? std::to_string(*offset) : std::string("null");
}

std::string memberJson(const MemberEntry& member, bool withCheck, const std::string& longName) {
  std::string name(reinterpret_cast<const char*>(member.name),
                   member.nameEnded ? memberName(member).size() : NAME_FIELD_SIZE);
  std::string text = "{\"offset\": " + std::to_string(member.headerOffset);
  text +=
      ", \"method\": " + std::to_string(member.method) + ", \"verb\": " + jsonString(methodVerb(member.method), false);
  text += ", \"name\": " + jsonString(name, true) + ", \"nameEnded\": " + (member.nameEnded ? "true" : "false");
  text += ", \"path\": " + jsonString(member.folder.empty() ? name : member.folder + "\\" + name, true);
  text += ", \"packedSize\": " + std::to_string(member.packedSize) +
          ", \"originalSize\": " + std::to_string(member.unpackedSize);
  std::string ratio = ratioText(member);
  // The percent sign is cut off so that the value is a JSON number: 25.0% becomes 25.0, and the
  // dash of an empty member becomes null.
  text += ", \"ratio\": " + (ratio == "-" ? std::string("null") : ratio.substr(0, ratio.size() - 1));
  text += ", \"date\": \"" + dosDateText(member.date) + "\", \"time\": \"" + dosTimeText(member.time) + "\"";
  text += ", \"crc\": \"" + hex16(member.crc) + "\", \"dataOffset\": " + std::to_string(member.dataStart);
  text += ", \"dataComplete\": " + std::string(member.dataComplete ? "true" : "false");
  text += ", \"insideMember\": " + jsonOffset(member.enclosingMember);
  std::optional<uint64_t> stop;
  // A run that ended inside the decoder has no stop to report, so null is given rather than the
  // field's value.
  if (member.decoding && member.decoding->verdictReached) stop = member.decoding->stopOffset;
  text += ", \"decoderStop\": " + jsonOffset(stop);
  if (!longName.empty()) text += ", \"longName\": " + jsonString(longName, false);
  // A member that was not decoded gets no check field, even when withCheck is set.
  if (withCheck && member.decoding) {
    text += ", \"check\": {\"passed\": " + std::string(member.decoding->passed ? "true" : "false") +
            ", \"text\": " + jsonString(member.decoding->text, true) + "}";
  }
  return text + "}";
}
