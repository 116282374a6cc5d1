#include "tools/common/SfxInspect.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <deque>

#include "archive/InputStream.h"
#include "output/OutputName.h"
#include "runbase/LittleEndian.h"
#include "runbase/Run.h"
#include "runctl/LoadImage.h"

namespace {

// A header scan and the header it finds may take at most one input buffer's
// worth of bytes; with enough memory the stub's buffer is 16 KB.
constexpr uint64_t HEADER_BUDGET = MAX_INPUT_BUFFER_SIZE;

std::string number(uint64_t value) { return std::to_string(value); }

void addFinding(ArchiveWalk& walk, uint64_t offset, const std::string& message, bool damage) {
  walk.findings.push_back(Finding{offset, message, damage});
}

// Where a header scan ran out: the end of the file or the header budget.
void reportScanEnd(ArchiveWalk& walk, ByteView file, uint64_t scanStart, std::optional<uint64_t> marker,
                   bool budgetSpent) {
  const std::string stubSays = "; the stub says \"=== Invalid archive format!\"";
  if (budgetSpent) {
    addFinding(walk, scanStart,
               "no complete header within " + number(HEADER_BUDGET) + " bytes from offset " + number(scanStart) +
                   ", the most the stub scans" + stubSays,
               true);
  } else if (!marker && walk.members.empty() && scanStart == file.size()) {
    addFinding(
        walk, scanStart,
        "the archive is empty: nothing lies behind offset " + number(scanStart) + ", not even an end marker" + stubSays,
        true);
  } else if (!marker) {
    addFinding(walk, scanStart,
               "end marker missing: the file ends at offset " + number(file.size()) + " without one" + stubSays, true);
  } else {
    addFinding(walk, *marker,
               "the header at offset " + number(*marker) + " is cut short by the end of the file at offset " +
                   number(file.size()) + stubSays,
               true);
  }
}

}  // namespace

bool ArchiveWalk::damaged() const {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& finding) { return finding.damage; });
}

// The running program's name is compared as DOS 2 compares it, where the
// stub's path is its self-name field (later DOS compare the file's real
// path, the same whenever the file keeps its self-name).
std::optional<std::string> refusedName(const MemberEntry& member, const std::string& selfName) {
  std::string name = memberName(member);
  switch (outputNameRefusal(member.nameField)) {
    case NameRefusal::NONE: break;
    case NameRefusal::CONTROL_CHARACTER: return "its name holds control characters";
    case NameRefusal::HIGH_BYTE: return "its name holds a byte from 0x80 on, which not every DOS takes alike";
    case NameRefusal::UNSAFE_CHARACTER:
      return std::string("its name holds a path character or one that DOS refuses or not every DOS takes (") +
             UNSAFE_NAME_CHARACTERS + ")";
    case NameRefusal::EMPTY: return "its name is empty";
    case NameRefusal::NO_ZERO_BYTE: return "its name field holds 13 characters and no zero byte";
    case NameRefusal::LEADING_BLANK: return "its name begins with a blank, which DOS refuses";
    case NameRefusal::SECOND_DOT:
      return name == ".." ? "its name is .., a folder" : "its name holds more than one dot, which DOS refuses";
    case NameRefusal::DOT: return "its name is ., a folder";
    case NameRefusal::DEVICE: return "its name is that of a DOS device";
  }
  if (!selfName.empty() && strcasecmp(name.c_str(), selfName.c_str()) == 0) {
    return "its name is the file's self-name: extracted into the folder the stub runs from, it would write over "
           "the stub's own file";
  }
  return std::nullopt;
}

bool decoderReadsToTheEnd(uint8_t method) { return method >= 1 && method <= 3; }

namespace {

// The members whose packed data may still hold a later header, in walk
// order. Each header the walk meets lies behind every member walked so far
// begins its data (the next scan never starts before the data of the
// member just walked), and the headers come at growing offsets; so a member
// whose data end at or before a header can hold no later one either, and
// goes for good. Each member goes once: the walk stays linear however many
// members there are.
class OpenMembers {
 public:
  void add(size_t index) { indices_.push_back(index); }
  // The first member walked whose packed data hold the offset, if any.
  const MemberEntry* holding(const ArchiveWalk& walk, uint64_t offset) {
    while (!indices_.empty()) {
      const MemberEntry& member = walk.members[indices_.front()];
      if (offset < member.dataStart + member.packedSize) return &member;
      indices_.pop_front();
    }
    return nullptr;
  }

 private:
  std::deque<size_t> indices_;
};

std::string insideText(const MemberEntry& outer) {
  return "inside the packed data of the member at offset " + number(outer.headerOffset) + " (offsets " +
         number(outer.dataStart) + " to " + number(outer.dataStart + outer.packedSize) + ")";
}

}  // namespace

ArchiveWalk walkArchive(ByteView file, uint64_t archiveOffset, const std::string& selfName, const MemberDecoder& decode,
                        bool decodeEvery) {
  ArchiveWalk walk;
  if (archiveOffset > file.size()) {
    addFinding(walk, archiveOffset,
               "the archive would start at offset " + number(archiveOffset) +
                   ", behind the end of the file at offset " + number(file.size()) +
                   "; the stub says \"=== Invalid archive format!\"",
               true);
    return walk;
  }
  uint64_t position = archiveOffset;
  OpenMembers open;
  for (;;) {
    const uint64_t scanStart = position;
    const uint64_t limit = std::min<uint64_t>(file.size(), scanStart + HEADER_BUDGET);
    const bool budgetBinds = limit < file.size();
    std::optional<uint64_t> marker;
    uint8_t method = 0;
    bool found = false;
    while (!found) {
      while (position < limit && file[position] != HEADER_MARK) ++position;
      if (position + 1 >= limit) break;
      marker = position;
      method = file[position + 1];
      position += 2;
      if (method <= MAX_METHOD) {
        found = true;
      } else {
        addFinding(walk, *marker,
                   "a 0x1A at offset " + number(*marker) + " is followed by " + number(method) +
                       ", no method; the stub passes both bytes over",
                   false);
      }
    }
    if (!found) {
      std::optional<uint64_t> cutMarker;  // a marker as the last byte the scan may take
      if (position < limit) cutMarker = position;
      reportScanEnd(walk, file, scanStart, cutMarker, budgetBinds);
      return walk;
    }
    uint64_t strayEnd = *marker;
    if (strayEnd > scanStart) {
      addFinding(walk, scanStart,
                 number(strayEnd - scanStart) + " stray bytes at offset " + number(scanStart) +
                     " before the next header; the stub passes them over",
                 false);
    }
    const MemberEntry* outer = open.holding(walk, *marker);
    if (method == 0) {
      walk.endFound = true;
      walk.endOffset = *marker;
      walk.trailingBytes = file.size() - (*marker + 2);
      if (outer != nullptr) {
        addFinding(walk, *marker,
                   "the end marker at offset " + number(*marker) + " lies " + insideText(*outer) +
                       "; the stub scans on from where that member's decoder stops and ends the archive here",
                   true);
      }
      return walk;
    }
    MemberEntry member;
    member.headerOffset = *marker;
    member.method = method;
    const uint64_t headerEnd = *marker + memberHeaderSize(method);
    if (headerEnd > limit) {
      reportScanEnd(walk, file, scanStart, marker, budgetBinds && headerEnd <= file.size());
      return walk;
    }
    const uint8_t* header = file.data() + *marker;
    MemberHeader stored{};
    stored.method = method;
    readStoredFields(header + HEADER_FIELDS_OFFSET, stored);
    std::copy(header + HEADER_NAME_OFFSET, header + HEADER_NAME_OFFSET + NAME_FIELD_SIZE, member.nameField);
    member.nameEnded =
        std::find(member.nameField, member.nameField + NAME_FIELD_SIZE, 0) != member.nameField + NAME_FIELD_SIZE;
    member.packedSize = stored.packedSize;
    member.date = stored.date;
    member.time = stored.time;
    member.crc = stored.crc;
    member.unpackedSize = stored.unpackedSize;
    member.dataStart = headerEnd;
    const uint64_t dataEnd = headerEnd + member.packedSize;
    member.dataComplete = dataEnd <= file.size();
    if (outer != nullptr) {
      member.enclosingMember = outer->headerOffset;
      addFinding(walk, *marker,
                 "hidden member at offset " + number(*marker) + ": its header lies " + insideText(*outer) +
                     "; the stub scans on from where that member's decoder stops, finds it and extracts it",
                 true);
    }
    std::optional<std::string> refusal = refusedName(member, selfName);
    if (refusal) {
      addFinding(walk, *marker,
                 "member at offset " + number(*marker) + ": " + *refusal + "; the stub refuses to extract it", true);
    }
    if (decodeEvery || !decoderReadsToTheEnd(method)) member.decoding = decode(member);
    walk.members.push_back(member);
    open.add(walk.members.size() - 1);
    const std::optional<MemberDecoding>& decoding = walk.members.back().decoding;
    if (decoding && !decoding->verdictReached) {
      addFinding(walk, *marker,
                 "the stub ends the run while it decodes the member at offset " + number(*marker) + " (" +
                     decoding->text + "); it reads no member behind it",
                 true);
      return walk;
    }
    // A refused member is passed over by its packed size, as is one whose
    // CRC does not match; after a matching CRC the stub reads on from where
    // the decoder stopped (a decoder that reads to the end stops there).
    uint64_t next = dataEnd;
    if (decoding && decoding->crcMatches && !refusal) next = decoding->stopOffset;
    if (next > file.size()) {
      addFinding(walk, headerEnd,
                 "the packed data of the member at offset " + number(*marker) + " run " +
                     number(dataEnd - file.size()) + " bytes past the end of the file at offset " +
                     number(file.size()) +
                     "; the stub then finds no end marker and says \"=== Invalid archive format!\"",
                 true);
      return walk;
    }
    position = next;
  }
}

StubReport inspectStub(ByteView file) {
  StubReport report;
  report.fileSize = file.size();
  uint8_t head[MZ_LAYOUT_READ_SIZE] = {};
  std::copy(file.begin(), file.begin() + static_cast<ptrdiff_t>(std::min<size_t>(file.size(), sizeof head)), head);
  report.signature[0] = head[0];
  report.signature[1] = head[1];
  LoadImageLayout layout{};
  if (readLoadImageLayout(head, layout) == Status::FAILED) {
    report.verdict = StubVerdict::NOT_MZ;
    return report;
  }
  report.headerBytes = layout.headerBytes;
  if (layout.imageLength != 0) report.declaredImage = layout.imageLength;
  report.archiveOffset =
      uint64_t{report.headerBytes} + (layout.imageLength != 0 ? layout.imageLength : EMBEDDED_STUBS[0].imageLength);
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
    if (report.headerBytes != stubHeaderBytes || (report.declaredImage && *report.declaredImage != stub.imageLength))
      continue;
    uint64_t changed = countChangedBytes(stub, file.data(), file.size());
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
  if (file.size() < stub.fileSize) {
    report.verdict = StubVerdict::TRUNCATED;
    return report;
  }
  const uint8_t* field = file.data() + stub.selfNameOffset;
  const uint8_t* fieldEnd = field + SELF_NAME_FIELD_SIZE;
  const uint8_t* nameEnd = std::find(field, fieldEnd, 0);
  report.selfName.assign(field, nameEnd);
  report.selfNameWellFormed =
      nameEnd != fieldEnd && std::all_of(nameEnd + 1, fieldEnd, [](uint8_t byte) { return byte == SELF_NAME_FILL; });
  std::vector<ByteRange>& ranges = report.changedRanges;
  report.changedBytes = countChangedBytes(stub, file.data(), file.size(), [&](size_t offset) {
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
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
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
  const uint8_t* end = std::find(member.nameField, member.nameField + NAME_FIELD_SIZE, 0);
  return std::string(member.nameField, end);
}

std::string hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string ratioText(const MemberEntry& member) {
  if (member.unpackedSize == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * member.packedSize / member.unpackedSize);
  return text;
}

std::string dosDateText(uint16_t date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu);
  return text;
}

std::string dosTimeText(uint16_t time) {
  char text[16];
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
