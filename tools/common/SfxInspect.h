// Reading a self-extracting file without running it: the MZ header, the stub
// compared with the one this build embeds, and the member headers walked by
// the stub's own rules, with every irregularity and its file offset.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/stubs/StubImage.h"
#include "runbase/MemberObserver.h"
#include "tools/common/ArchiveFormat.h"

// Something the walk met. Damage is what makes the stub count an error (a
// missing end marker, a cut header, a name it refuses to create); the rest
// are notes on bytes the stub passes over without a word.
struct Finding {
  uint64_t offset = 0;
  std::string message;
  bool damage = false;
  bool nameRefused = false;  // the stub refuses to make a file of the member at offset
  // The header offset of the member whose failure this is, when the finding
  // is only what follows from that failure: the stub ends its run inside the
  // member, or the member's packed data run past the end of the file. A tool
  // that reports the member's failure says it in that one line.
  std::optional<uint64_t> failedMember;
};

// How the stub leaves a member it has decoded with /T.
struct MemberDecoding {
  bool verdictReached = false;  // it judged the member by its CRC; false when it ended the run inside the decoder
  bool runEnded = false;        // it ended its run inside the member: it reads no member behind it
  bool crcMatches = false;
  uint64_t stopOffset = 0;   // file offset of the first byte the decoder left; with a matching CRC the next
                             // header scan starts here
  uint64_t decodedSize = 0;  // bytes the decoder gave up to the verdict
  // The CRC matched, the stub wrote nothing behind the announce line but its
  // verdict, and the member decoded to the unpacked size its header gives.
  bool passed = false;
  std::string text;  // "okay", or what the stub wrote behind the announce line, as one line
};

// A member as the walk found it: the core's own MemberHeader (method, the
// 13-byte name field, sizes, date, time, CRC, as the stub read them; for
// method 1 the unpacked size is the packed size), and where it lies.
struct MemberEntry : MemberHeader {
  MemberEntry() : MemberHeader{} {}
  uint64_t headerOffset = 0;  // of the 0x1A marker
  bool nameEnded = false;     // a zero byte lies within the 13-byte field
  uint64_t dataStart = 0;
  bool dataComplete = true;  // the packed data lie wholly inside the file
  // The header offset of the member whose packed data hold this header: the
  // stub found it by scanning on from where that member's decoder stopped.
  std::optional<uint64_t> enclosingMember;
  std::optional<MemberDecoding> decoding;  // when the walk had the member decoded
  // The folder it goes into, as the last folder record before it names it
  // (archive/FolderRecord.h): its levels parted by backslashes; empty for the
  // output folder itself.
  std::string folder;
};

// A folder record as the walk read it.
struct FolderEntry {
  uint64_t offset = 0;  // of its mark
  std::string path;     // as the record holds it; empty for the output folder itself
  size_t members = 0;   // the members the walk found behind it, up to the next record
};

struct ArchiveWalk {
  std::vector<MemberEntry> members;
  std::vector<FolderEntry> folders;  // in walk order
  bool endFound = false;
  uint64_t endOffset = 0;      // of the end marker, when found
  uint64_t trailingBytes = 0;  // behind the end marker; the stub never reads them
  std::vector<Finding> findings;
  bool damaged() const;
};

// Why the stub refuses to make a file of the member, if it does: the rules
// for folder paths (output/FolderName) on its folder, the core's name rules
// (output/OutputName), then the file's self-name (unless empty).
std::optional<std::string> refusedName(const MemberEntry& member, const std::string& selfName);

// Why the stub's member loop passed over a member it selected undecoded, if
// it did: its name or folder refused (refusedName), its path past DOS's
// limit, or its file not made in its folder.
std::optional<std::string> skippedBecause(const MemberEntry& member, MemberVerdict verdict,
                                          const std::string& selfName);

// Why the stub refuses to make the folder path, if it does (output/FolderName).
std::optional<std::string> refusedFolder(const std::string& path);

// The member's path as DOS writes it: its folder, a backslash and its name;
// its name alone at the top.
std::string memberPath(const MemberEntry& member);
// A folder path shown as text: each level as escapedText shows it, the
// levels parted by single backslashes.
std::string shownDosPath(const std::string& path);
// The member's path shown so: its folder's levels and its name.
std::string shownMemberPath(const MemberEntry& member);

// Whether the stub's decoder of this method reads the member's data to the
// end whatever they hold, so that the next header position never depends
// on the decoding.
bool decoderReadsToTheEnd(uint8_t method);

enum class StubVerdict {
  NOT_MZ,      // the stub would say "Bad header signature on"
  TRUNCATED,   // the file ends inside the stub
  OTHER_STUB,  // the MZ header or load image differs in size from each of this build's stubs (see meldixStub)
  INTACT,      // the same bytes as one of this build's stubs outside the self-name field
  CHANGED,     // the layout of one of them, other bytes
};

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

struct StubReport {
  uint64_t fileSize = 0;
  uint8_t signature[2] = {};
  uint32_t headerBytes = 0;               // header paragraphs × 16
  std::optional<uint64_t> declaredImage;  // load image length by the MZ page counts
  uint64_t archiveOffset = 0;  // behind the declared load image; without one, at this build's first stub's length
  bool meldixStub = false;     // the load image has a MELDIX stub's shape, so its self-test is known
  StubVerdict verdict = StubVerdict::NOT_MZ;
  // For TRUNCATED, INTACT and CHANGED: the stub of this build the file was
  // compared with, of the same layout (of two such, the one it differs from
  // in fewer bytes).
  const EmbeddedStub* buildStub = nullptr;
  std::vector<ByteRange> changedRanges;  // for CHANGED: where the file differs from that stub
  uint64_t changedBytes = 0;
  std::string selfName;             // up to the field's first zero byte, as stored
  bool selfNameWellFormed = false;  // name, one zero byte, 0xFF to the end of the field
  // The self-test recomputed over the covered image of a MELDIX stub, this
  // build's or another's.
  std::optional<uint16_t> computedCheck;
  std::optional<uint16_t> storedCheck;
};

StubReport inspectStub(ByteView file);

// Bytes shown as text: printable ASCII as it is, the backslash doubled, any
// other byte as \xNN.
std::string escapedText(const uint8_t* bytes, size_t length);
std::string escapedText(const std::string& text);

// The name field up to its first zero byte (all 13 bytes without one).
std::string memberName(const MemberEntry& member);

// A 16-bit word as four hexadecimal digits, as the stub shows its check
// words and the tools show CRCs ("0A3F").
std::string hex16(uint16_t value);

// The packed size in per cent of the original, one decimal ("-" for an empty
// member).
std::string ratioText(const MemberEntry& member);

// "YYYY-MM-DD" and "HH:MM:SS" of DOS packed words, the fields as stored even
// when they name no real day.
std::string dosDateText(uint16_t date);
std::string dosTimeText(uint16_t time);

const char* stubVerdictName(StubVerdict verdict);

// A text as a JSON string: bytes as they are (read as UTF-8, a byte outside
// a valid sequence given as U+FFFD), or every byte as the code point of its
// value (E9h as \u00e9), as member names are given.
std::string jsonString(const std::string& bytes, bool bytesAsCodePoints);

// One member described as a JSON object, the one description that
// meldix-list and meldix-unpack give (their man pages list the fields):
// offset, method, verb, name (its bytes as code points), nameEnded, path
// (its folder, a backslash and its name, as code points; its name alone at
// the top), packedSize, originalSize, ratio, date, time, crc, dataOffset,
// dataComplete, insideMember and decoderStop; longName when one is given;
// with withCheck, the check of its decoding.
std::string memberJson(const MemberEntry& member, bool withCheck, const std::string& longName = "");
