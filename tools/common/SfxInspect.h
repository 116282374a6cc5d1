// Reading a self-extracting file without running it: the MZ header, the stub
// compared with the one this build embeds, and the member headers walked by
// the stub's own rules, with every irregularity and its file offset.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/common/ArchiveFormat.h"

// Something the walk met. Damage is what makes the stub count an error (a
// missing end marker, a cut header, a name it refuses to create); the rest
// are notes on bytes the stub passes over without a word.
struct Finding {
  uint64_t offset = 0;
  std::string message;
  bool damage = false;
};

struct MemberEntry {
  uint64_t headerOffset = 0;  // of the 0x1A marker
  uint8_t method = 0;
  uint8_t nameField[ARCHIVE_NAME_SIZE] = {};
  bool nameEnded = false;  // a zero byte lies within the 13-byte field
  uint32_t packedSize = 0;
  uint32_t unpackedSize = 0;  // for method 1 the stub takes packedSize
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t crc = 0;
  uint64_t dataStart = 0;
  bool dataComplete = true;  // the packed data lie wholly inside the file
};

struct ArchiveWalk {
  std::vector<MemberEntry> members;
  bool endFound = false;
  uint64_t endOffset = 0;      // of the end marker, when found
  uint64_t trailingBytes = 0;  // behind the end marker; the stub never reads them
  std::vector<Finding> findings;
  bool damaged() const;
};

// Walks the archive that starts at archiveOffset of file, as the stub with a
// full 16 KB input buffer would: scanning for 0x1A, passing over a marker
// whose method byte is above 9, and giving up when a header scan needs more
// than the header budget. Members are left by their packed size, which is
// where the stub stands after any member whose decoder reads its data to the
// end.
ArchiveWalk walkArchive(const Bytes& file, uint64_t archiveOffset);

enum class StubVerdict {
  NOT_MZ,      // the stub would say "Bad header signature on"
  TRUNCATED,   // the file ends inside the stub
  OTHER_STUB,  // the MZ header or load image differs in size from this build's stub
  INTACT,      // the same bytes as this build's stub outside the self-name field
  CHANGED,     // same layout, other bytes
};

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

struct StubReport {
  uint64_t fileSize = 0;
  uint8_t signature[2] = {};
  uint32_t headerBytes = 0;               // header paragraphs × 16, the stub's only use of the MZ header
  std::optional<uint64_t> declaredImage;  // load image length by the MZ page counts
  uint64_t archiveOffset = 0;             // headerBytes + this build's STUB_IMAGE_LENGTH
  StubVerdict verdict = StubVerdict::NOT_MZ;
  std::vector<ByteRange> changedRanges;  // for CHANGED: where the file differs from this build's stub
  uint64_t changedBytes = 0;
  std::string selfName;             // up to the field's first zero byte, as stored
  bool selfNameWellFormed = false;  // name, one zero byte, 0xFF to the end of the field
  // The self-test recomputed over the covered image, when this build's stub
  // is sealed as the DOS build seals it.
  std::optional<uint16_t> computedCheck;
  std::optional<uint16_t> storedCheck;
};

StubReport inspectStub(const Bytes& file);

// Bytes shown as text: printable ASCII as it is, the backslash doubled, any
// other byte as \xNN.
std::string escapedText(const uint8_t* bytes, size_t length);
std::string escapedText(const std::string& text);

// The name field up to its first zero byte (all 13 bytes without one).
std::string memberName(const MemberEntry& member);

// "YYYY-MM-DD" and "HH:MM:SS" of DOS packed words, the fields as stored even
// when they name no real day.
std::string dosDateText(uint16_t date);
std::string dosTimeText(uint16_t time);

const char* stubVerdictName(StubVerdict verdict);
