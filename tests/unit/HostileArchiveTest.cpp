// Hostile archives on the in-memory DOS: each ends with the program's own message
// and an exit code that counts the errors, within a second, and writes
// nothing but plain files in the output folder.
#include <gtest/gtest.h>

#include <map>

#include "archive/FolderRecord.h"
#include "tests/fuzz/RunGuard.h"
#include "tests/support/UnsafeNames.h"
#include "tests/unit/MemoryDosRunSupport.h"
#include "tools/common/Encoders.h"
#include "tools/common/SfxWriter.h"

namespace {

const std::string NUL(1, '\0');
const std::string INVALID = "\r\n=== Invalid archive format!";
const std::string NO_MATCH = "\r\nNo matching file(s) found.\a";
const std::string CRC_WARNING = "\a - WARNING: file CRC does not match!";
const std::string UNSAFE = " - unsafe file name, skipped\a";
const std::string OKAY = " - okay";

using FileMap = std::map<std::string, Bytes>;

struct HostileCase {
  const char* what;
  Bytes archive;
  std::string tail;
  std::string members;  // what the run writes after its container line
  int exitCode;
  FileMap files;  // what the run leaves besides the container
};

MemoryDosResult runGuarded(const std::string& what, const MemoryDosSetup& setup) {
  RunGuard guard(what, std::chrono::seconds(1));
  return runOnMemoryDos(setup);
}

MemoryDosSetup archiveSetup(const Bytes& container, const std::string& tail) {
  MemoryDosSetup setup;
  setup.commandTail = tail;
  setup.programPath = TEST_PROGRAM_PATH;
  setup.files[TEST_PROGRAM_PATH] = container;
  return setup;
}

// Runs the case and checks the transcript, the exit code and every file.
void checkCase(const HostileCase& row, const Bytes& container) {
  MemoryDosSetup setup = archiveSetup(container, row.tail);
  MemoryDosResult result = runGuarded(row.what, setup);
  bool testing = row.tail.find("/T") != std::string::npos;
  EXPECT_EQ(result.standardOutput, memoryDosRunStart(testing) + row.members) << row.what;
  EXPECT_EQ(result.exitCode, row.exitCode) << row.what;
  FileMap expected = row.files;
  expected[TEST_PROGRAM_PATH] = container;
  EXPECT_EQ(result.files, expected) << row.what;
}

std::string printable(const std::string& what) {
  std::string name;
  for (char character : what) name += std::isalnum(static_cast<unsigned char>(character)) ? character : '_';
  return name;
}

std::string caseName(const testing::TestParamInfo<HostileCase>& row) { return printable(row.param.what); }

Bytes headerBytes(const MemberRecord& header) {
  Bytes bytes;
  appendMemberHeader(bytes, header);
  return bytes;
}

Bytes firstBytes(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

// ---------------------------------------------------------------------------
// Headers cut short at every field, and member data that run to the end of
// the file. A member whose data are cut is judged by its CRC; a header that
// is cut is a broken archive.

class HostileLayout : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileLayout, EndsWithItsMessageAndCountedExit) {
  checkCase(GetParam(), selfExtractingFile(GetParam().archive));
}

std::vector<HostileCase> layoutCases() {
  Bytes data = bytesOf("member data\r\n");
  Bytes stored = headerBytes(memberRecord(2, "A.TXT", data, data));
  Bytes one = headerBytes(memberRecord(1, "ONE.TXT", data, data));
  std::string noMember = INVALID + NO_MATCH;
  std::vector<HostileCase> cases = {
      {"marker only", firstBytes(stored, 1), "", noMember, 2, {}},
      {"marker and method", firstBytes(stored, 2), "", noMember, 2, {}},
      {"inside the name", firstBytes(stored, 5), "", noMember, 2, {}},
      {"name complete, no packed size", firstBytes(stored, 15), "", noMember, 2, {}},
      {"inside the packed size", firstBytes(stored, 17), "", noMember, 2, {}},
      {"inside the date", firstBytes(stored, 20), "", noMember, 2, {}},
      {"inside the time", firstBytes(stored, 22), "", noMember, 2, {}},
      {"inside the CRC", firstBytes(stored, 24), "", noMember, 2, {}},
      {"inside the unpacked size", firstBytes(stored, 27), "", noMember, 2, {}},
      {"method 1, inside the CRC", firstBytes(one, 24), "", noMember, 2, {}},
      {"header complete, no data",
       stored,
       "",
       announceLine(" Extract", "A.TXT") + CRC_WARNING + INVALID,
       2,
       {{"A.TXT", {}}}},
      {"method 1 header complete, no data",
       one,
       "",
       announceLine(" extract", "ONE.TXT") + CRC_WARNING + INVALID,
       2,
       {{"ONE.TXT", {}}}},
      {"header complete, no data, testing",
       stored,
       " /T",
       announceLine(" Extract", "A.TXT") + CRC_WARNING + INVALID,
       2,
       {}},
      {"stray bytes only", bytesOf("no marker in here"), "", noMember, 2, {}},
      {"stray bytes past the header budget", Bytes(20000, 'x'), "", noMember, 2, {}},
      {"markers followed by methods above 9 only", Bytes{0x1A, 0x0A, 0x1A, 0x1A, 0x1A, 0xFF}, "", noMember, 2, {}},
  };
  Bytes half(data.begin(), data.begin() + 5);
  Bytes cut = stored;
  cut.insert(cut.end(), half.begin(), half.end());
  cases.push_back({"stored data run to the end of the file",
                   cut,
                   "",
                   announceLine(" Extract", "A.TXT") + CRC_WARNING + INVALID,
                   2,
                   {{"A.TXT", half}}});
  Bytes whole = stored;
  whole.insert(whole.end(), data.begin(), data.end());
  cases.push_back(
      {"whole member, no end marker", whole, "", announceLine(" Extract", "A.TXT") + INVALID, 1, {{"A.TXT", data}}});
  Bytes packedData = bytesOf("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-and-more");
  Bytes packed = encodePacked(packedData);
  Bytes packedCut = headerBytes(memberRecord(3, "P.TXT", packed, packedData));
  packedCut.insert(packedCut.end(), packed.begin(), packed.begin() + 2);
  cases.push_back({"packed data cut inside a run",
                   packedCut,
                   "",
                   announceLine(" un-Pack", "P.TXT") + CRC_WARNING + INVALID,
                   2,
                   {{"P.TXT", {'a'}}}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Layout, HostileLayout, testing::ValuesIn(layoutCases()), caseName);

// ---------------------------------------------------------------------------
// Damaged and overlong folder records (archive/FolderRecord.h) in front of a
// member: no record at all, only stray bytes, so the member behind them is
// found and extracted where it always was, and a mark inside one is the
// member's own mark.

class HostileFolderRecord : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFolderRecord, IsPassedOverAndHidesNoMember) {
  checkCase(GetParam(), selfExtractingFile(GetParam().archive));
}

Bytes folderRecord(const std::string& path) {
  Bytes record;
  appendFolderRecord(record, path);
  return record;
}

std::vector<HostileCase> folderRecordCases() {
  Bytes data = bytesOf("member data\r\n");
  Bytes member = headerBytes(memberRecord(2, "A.TXT", data, data));
  member.insert(member.end(), data.begin(), data.end());
  Bytes wrongCheck = folderRecord("DATA");
  wrongCheck.back() = wrongCheck.back() == 'A' ? 'B' : 'A';
  Bytes cutByTheMark = folderRecord("DATA\\LEVELS");
  cutByTheMark.resize(6);
  Bytes overlong = {HEADER_MARK, FOLDER_METHOD};
  overlong.insert(overlong.end(), FOLDER_PATH_MAX + 1, 'A');
  overlong.push_back(0);
  Bytes deep = {HEADER_MARK, FOLDER_METHOD};
  for (int level = 0; level < 255; ++level) deep.insert(deep.end(), {'A', '\\'});
  deep.push_back(0);
  Bytes checkOfAnother = folderRecord("DATA");
  Bytes other = folderRecord("DATB");
  std::copy(other.end() - FOLDER_CHECK_SIZE, other.end(), checkOfAnother.end() - FOLDER_CHECK_SIZE);
  const std::pair<const char*, Bytes> PREFIXES[] = {
      {"folder record with a wrong check", wrongCheck},
      {"folder record with the check of another path", checkOfAnother},
      {"folder record cut by the member's mark", cutByTheMark},
      {"folder record one byte past the longest path", overlong},
      {"folder record of 255 levels", deep},
  };
  std::vector<HostileCase> cases;
  for (const auto& [what, prefix] : PREFIXES) {
    Bytes archive = prefix;
    archive.insert(archive.end(), member.begin(), member.end());
    appendEndMarker(archive);
    cases.push_back({what, archive, "", announceLine(" Extract", "A.TXT"), 0, {{"A.TXT", data}}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(FolderRecords, HostileFolderRecord, testing::ValuesIn(folderRecordCases()), caseName);

// Member data of every method that run to the end of the file with no end
// marker: cut in half, the member decodes to less than its CRC covers (a
// piece from the front of it); whole, it is extracted and the archive is
// broken behind it.

class HostileEndOfFile : public testing::TestWithParam<uint8_t> {};

TEST_P(HostileEndOfFile, MemberDataRunToTheEndOfTheFile) {
  uint8_t method = GetParam();
  Bytes original = sampleText(3000, method);
  Bytes packed = encoderFor(method)(original);
  const char* verbs[] = {"",         " extract", " Extract", " un-Pack", "unSqueez",
                         "uncrunch", "unCrunch", "",         "UnCrunch", "UnSquash"};
  std::string announce = announceLine(verbs[method], "CUT.TXT");
  Bytes whole = ArchiveBuilder().member(method, "CUT.TXT", packed, original).bytes();
  Bytes half(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(packed.size() / 2));
  for (const Bytes& archive : {half, whole}) {
    bool cut = archive.size() < whole.size();
    Bytes container = selfExtractingFile(archive);
    MemoryDosResult result = runGuarded(cut ? "member cut at the end of the file" : "member at the end of the file",
                                        archiveSetup(container, ""));
    EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announce + (cut ? CRC_WARNING : "") + INVALID) << cut;
    EXPECT_EQ(result.exitCode, cut ? 2 : 1);
    ASSERT_EQ(result.files.size(), 2u);
    const Bytes& output = result.files.at("CUT.TXT");
    if (cut) {
      EXPECT_LT(output.size(), original.size());
      EXPECT_TRUE(std::equal(output.begin(), output.end(), original.begin())) << "not the front of the member";
    } else {
      EXPECT_EQ(output, original);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, HostileEndOfFile, testing::Values(1, 2, 3, 4, 5, 6, 8, 9));

// ---------------------------------------------------------------------------
// Sizes the header claims.

class HostileSizes : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileSizes, EndsWithItsMessageAndCountedExit) {
  checkCase(GetParam(), selfExtractingFile(GetParam().archive));
}

std::vector<HostileCase> sizeCases() {
  Bytes data = bytesOf("hello");
  Bytes next = bytesOf("next member");
  std::vector<HostileCase> cases;
  // A member budget is unsigned 32 bits: from 2 GiB up to 4 GiB - 1 it takes
  // everything up to the end of the file, the next member included, and the
  // skip behind it (past 4 GiB for FFFFFFFF, which stops at 4 GiB - 1) finds
  // the end of the file.
  Bytes rest = data;
  const Bytes behind = ArchiveBuilder().stored("NEXT.TXT", next).end().bytes();
  rest.insert(rest.end(), behind.begin(), behind.end());
  const std::pair<uint32_t, const char*> sizes[] = {{0x7FFFFFFFu, "packed size 7FFFFFFF"},
                                                    {0x80000000u, "packed size 80000000"},
                                                    {0x80000010u, "packed size 80000010"},
                                                    {0xFFFFFFFFu, "packed size FFFFFFFF"}};
  for (const auto& [size, what] : sizes) {
    MemberRecord header = memberRecord(2, "A.TXT", data, data);
    header.packedSize = size;
    cases.push_back({what,
                     ArchiveBuilder().member(header, data).stored("NEXT.TXT", next).end().bytes(),
                     "",
                     announceLine(" Extract", "A.TXT") + CRC_WARNING + INVALID,
                     2,
                     {{"A.TXT", rest}}});
  }
  MemberRecord huge = memberRecord(2, "HUGE.TXT", data, data);
  huge.unpackedSize = 0xFFFFFFFF;
  cases.push_back({"unpacked size FFFFFFFF is not relied on",
                   ArchiveBuilder().member(huge, data).end().bytes(),
                   "",
                   announceLine(" Extract", "HUGE.TXT"),
                   0,
                   {{"HUGE.TXT", data}}});
  MemberRecord tiny = memberRecord(3, "TINY.TXT", encodePacked(Bytes(3000, 'z')), Bytes(3000, 'z'));
  tiny.unpackedSize = 1;
  cases.push_back({"unpacked size far below the output",
                   ArchiveBuilder().member(tiny, encodePacked(Bytes(3000, 'z'))).end().bytes(),
                   "",
                   announceLine(" un-Pack", "TINY.TXT"),
                   0,
                   {{"TINY.TXT", Bytes(3000, 'z')}}});
  MemberRecord empty = memberRecord(2, "EMPTY.TXT", {}, {});
  cases.push_back({"empty member",
                   ArchiveBuilder().member(empty, {}).end().bytes(),
                   "",
                   announceLine(" Extract", "EMPTY.TXT"),
                   0,
                   {{"EMPTY.TXT", {}}}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostileSizes, testing::ValuesIn(sizeCases()), caseName);

// ---------------------------------------------------------------------------
// Member names. Extracting to a file, a name that is no plain DOS name in the
// output folder is refused right after its announce line, with a bell and one
// error, and the member is passed by; with /T or /P nothing is created, so
// the member is handled as usual. The member behind it is always extracted.

enum class Mode { EXTRACT, TEST, TYPE };

struct UnsafeNameCase {
  NameCase name;
  Mode mode;
};

class HostileNames : public testing::TestWithParam<UnsafeNameCase> {};

TEST_P(HostileNames, AreRefusedOnlyWhenAFileWouldBeMade) {
  const NameCase& name = GetParam().name;
  Mode mode = GetParam().mode;
  Bytes data = bytesOf("hostile\r\n");
  Bytes good = bytesOf("the member behind it\r\n");
  Bytes archive = ArchiveBuilder().member(2, name.name, data, data).stored("GOOD.TXT", good).end().bytes();
  const char* tails[] = {"", " /T", " /P"};
  HostileCase row{name.what, archive, tails[static_cast<int>(mode)], "", 0, {}};
  std::string hostile = CRLF + " Extracting > " + name.shown + std::string(13 - name.shown.size(), '\0');
  std::string behind = announceLine(" Extract", "GOOD.TXT");
  switch (mode) {
    case Mode::EXTRACT:
      row.members = hostile + UNSAFE + behind;
      row.exitCode = 1;
      row.files = {{"GOOD.TXT", good}};
      break;
    case Mode::TEST: row.members = hostile + OKAY + behind + OKAY; break;
    case Mode::TYPE: row.members = hostile + CRLF + textOf(data) + behind + CRLF + textOf(good); break;
  }
  checkCase(row, selfExtractingFile(archive));
}

std::vector<UnsafeNameCase> unsafeNameCases() {
  std::vector<UnsafeNameCase> cases;
  for (const NameCase& name : UNSAFE_NAMES) {
    for (Mode mode : {Mode::EXTRACT, Mode::TEST, Mode::TYPE}) cases.push_back({name, mode});
  }
  return cases;
}

std::string nameCaseName(const testing::TestParamInfo<UnsafeNameCase>& row) {
  const char* modes[] = {"Extract", "Test", "Type"};
  return printable(row.param.name.what) + "_" + modes[static_cast<int>(row.param.mode)];
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNames, testing::ValuesIn(unsafeNameCases()), nameCaseName);

// The running program's own file is never an output file, not even with /R.
TEST(HostileOutputNames, OwnProgramFileIsNeverOverwritten) {
  Bytes data = bytesOf("not a program");
  Bytes container = selfExtractingFile(ArchiveBuilder().stored("test.exe", data).end().bytes());
  MemoryDosSetup setup;
  setup.commandTail = " /R";
  setup.programPath = "TEST.EXE";
  setup.files["TEST.EXE"] = container;
  MemoryDosResult result = runGuarded("own program file", setup);
  EXPECT_EQ(result.standardOutput,
            bannerText() + "\r\nArchive:  TEST.EXE" + NUL + announceLine(" Extract", "test.exe") + UNSAFE + NO_MATCH);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.files, (FileMap{{"TEST.EXE", container}}));
}

// With an output folder on the command line, a name that climbs out of it
// is refused as well, and the member behind it lands inside the folder.
TEST(HostileOutputNames, StayInsideTheOutputFolder) {
  Bytes data = bytesOf("inside");
  Bytes container =
      selfExtractingFile(ArchiveBuilder().stored("..\\EVIL.TXT", data).stored("GOOD.TXT", data).end().bytes());
  MemoryDosResult result = runGuarded("output folder", archiveSetup(container, " OUT\\"));
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(" Extract", "..\\EVIL.TXT") + UNSAFE +
                                       announceLine(" Extract", "GOOD.TXT"));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.files, (FileMap{{TEST_PROGRAM_PATH, container}, {"OUT\\GOOD.TXT", data}}));
}

// A device name with trailing blanks: DOS pads names to 8 + 3 with blanks
// before it looks for a device, so "CON " opens the console as "CON" does.
TEST(HostileOutputNames, DeviceNameWithTrailingBlankIsRefused) {
  Bytes data = bytesOf("to the console");
  Bytes container = selfExtractingFile(ArchiveBuilder().stored("CON ", data).end().bytes());
  MemoryDosResult result = runGuarded("device name with a blank", archiveSetup(container, ""));
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(" Extract", "CON ") + UNSAFE + NO_MATCH);
  EXPECT_EQ(result.exitCode, 2);
}

// ---------------------------------------------------------------------------
// Hostile member data for the table-driven decoders. Each hostile member is
// followed by a good one, which is extracted unless the run has ended.

Bytes littleEndianWords(std::initializer_list<int> values) {
  Bytes bytes;
  for (int value : values) {
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  }
  return bytes;
}

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Squeezed child values: a leaf of byte b is -(b + 1), the end of data -257.
constexpr int LEAF_A = -66;
constexpr int LEAF_MARK = -145;
constexpr int END_CODE = -257;

struct DecoderCase {
  const char* what;
  uint8_t method;
  Bytes packed;
  Bytes original;      // whose CRC the header holds
  std::string result;  // what the run writes for the member after its announce line
  Bytes output;        // what the member's file holds
  bool runEnds;        // the member ends the run: nothing behind it is read
  int exitCode;
};

class HostileDecoderData : public testing::TestWithParam<DecoderCase> {};

TEST_P(HostileDecoderData, EndsWithItsMessageAndCountedExit) {
  const DecoderCase& row = GetParam();
  Bytes next = bytesOf("the member behind it\r\n");
  Bytes archive = ArchiveBuilder()
                      .member(row.method, "HOSTILE.DAT", row.packed, row.original)
                      .stored("NEXT.TXT", next)
                      .end()
                      .bytes();
  const char* verbs[] = {"",         " extract", " Extract", " un-Pack", "unSqueez",
                         "uncrunch", "unCrunch", "Uncrunch", "UnCrunch", "UnSquash"};
  HostileCase hostile{row.what,     archive,
                      "",           announceLine(verbs[row.method], "HOSTILE.DAT") + row.result,
                      row.exitCode, {{"HOSTILE.DAT", row.output}}};
  if (!row.runEnds) {
    hostile.members += announceLine(" Extract", "NEXT.TXT");
    hostile.files["NEXT.TXT"] = next;
  }
  checkCase(hostile, selfExtractingFile(archive));
}

std::string decoderCaseName(const testing::TestParamInfo<DecoderCase>& row) { return printable(row.param.what); }

std::vector<DecoderCase> squeezedCases() {
  Bytes abc = bytesOf("abc");
  Bytes nineA(9, 'A');
  const std::string treeCount = " - invalid decode tree count\a";
  Bytes endNodes;
  for (int i = 0; i < 258; ++i) endNodes = joined(endNodes, littleEndianWords({END_CODE, END_CODE}));
  return {
      {"tree count 259", 4, littleEndianWords({259}), abc, treeCount, {}, true, 1},
      {"tree count FFFF", 4, littleEndianWords({0xFFFF}), abc, treeCount, {}, true, 1},
      {"tree count 258 is taken",
       4,
       joined(littleEndianWords({258}), joined(endNodes, {0x00, 0x00})),
       {},
       "",
       {},
       false,
       0},
      {"no tree at all", 4, joined(littleEndianWords({0}), {0xAA, 0x55}), abc, CRC_WARNING, {}, false, 1},
      {"root that is its own child",
       4,
       joined(littleEndianWords({1, 0, 0}), {0xFF, 0xFF}),
       abc,
       CRC_WARNING,
       {},
       false,
       1},
      {"two nodes in a cycle",
       4,
       joined(littleEndianWords({2, 1, 1, 0, 0}), {0x00, 0x00}),
       abc,
       CRC_WARNING,
       {},
       false,
       1},
      {"child beyond the nodes read",
       4,
       joined(littleEndianWords({1, 5, END_CODE}), {0x00, 0x00}),
       abc,
       CRC_WARNING,
       {},
       false,
       1},
      {"child beyond the table",
       4,
       joined(littleEndianWords({1, 0x7FFF, END_CODE}), {0x00, 0x00}),
       abc,
       CRC_WARNING,
       {},
       false,
       1},
      {"child below the end code",
       4,
       joined(littleEndianWords({1, -300, END_CODE}), {0x00, 0x00}),
       abc,
       CRC_WARNING,
       {},
       false,
       1},
      {"bit stream ends before the end code", 4, joined(littleEndianWords({1, LEAF_A, LEAF_A}), {0x00}), nineA,
       CRC_WARNING, Bytes(8, 'A'), false, 1},
      {"nodes cut short", 4, littleEndianWords({3, LEAF_A}), abc, CRC_WARNING, {}, false, 1},
      {"mark without its count", 4, joined(littleEndianWords({1, LEAF_MARK, END_CODE}), {0x02}), {}, "", {}, false, 0},
  };
}

INSTANTIATE_TEST_SUITE_P(Squeezed, HostileDecoderData, testing::ValuesIn(squeezedCases()), decoderCaseName);

// Slot 1,870 of the 12-bit LZW table is free after the 256 single characters
// and is the hash slot of its own string extended by 0x3F, the character a
// free slot yields. The codes 1870, 1870 put that string into slot 1,870
// with itself as prefix; a third 1870 then walks a loop, which the depth
// guard ends with "Abort: Stack overflow"; the error is counted. 'A' and 'B'
// lie in slots 165 and 130.
const Bytes SELF_PREFIX_CODES = {0x74, 0xE7, 0x4E, 0x74, 0xE0};

std::vector<DecoderCase> fixedLzwCases() {
  Bytes abc = bytesOf("abc");
  const std::string overflow = "\r\nAbort: Stack overflow";
  return {
      {"method 5 string that is its own prefix", 5, SELF_PREFIX_CODES, abc, overflow, {}, true, 1},
      {"method 6 string that is its own prefix", 6, SELF_PREFIX_CODES, abc, overflow, {}, true, 1},
      {"method 5 codes of free slots", 5, {0x74, 0xE7, 0x4F}, bytesOf("???"), "", bytesOf("???"), false, 0},
      {"method 5 data end inside a code", 5, {0x0A, 0x50, 0x82, 0x04}, abc, CRC_WARNING, bytesOf("AB"), false, 1},
      {"method 6 data end inside a code", 6, {0x04}, abc, CRC_WARNING, {}, false, 1},
  };
}

INSTANTIATE_TEST_SUITE_P(FixedLzw, HostileDecoderData, testing::ValuesIn(fixedLzwCases()), decoderCaseName);

// 9-bit codes packed least significant bit first, as the first group of a
// variable-width LZW stream holds them (up to eight codes).
Bytes nineBitCodes(std::initializer_list<uint16_t> codes) {
  Bytes bytes;
  uint32_t bits = 0;
  int held = 0;
  for (uint16_t code : codes) {
    bits |= static_cast<uint32_t>(code) << held;
    for (held += 9; held >= 8; held -= 8, bits >>= 8) bytes.push_back(static_cast<uint8_t>(bits));
  }
  if (held != 0) bytes.push_back(static_cast<uint8_t>(bits));
  return bytes;
}

// Groups whose first code is the clear code: each clear drops the rest of its group.
Bytes clearGroups(size_t count) {
  Bytes bytes;
  for (size_t i = 0; i < count; ++i) bytes = joined(bytes, {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0});
  return bytes;
}

std::vector<DecoderCase> lzwCases() {
  Bytes abc = bytesOf("abc");
  const std::string invalid = "\a - ERROR: invalid file codes";
  // 65 'A'; 500, far above the next free code 257, stands for the previous
  // string and its first character, "AA"; 66 'B'. The entry made for 'B'
  // (258) has 500 as its prefix, a slot that was never written: its chain
  // runs into nothing the member made, and the walk guard ends it.
  Bytes aboveNextFree = nineBitCodes({65, 500, 66});
  Bytes unwrittenChain = nineBitCodes({65, 500, 66, 258});
  return {
      {"method 8 width byte 11", 8, {11, 0x41, 0x00}, abc, invalid, {}, true, 1},
      {"method 8 width byte 13", 8, {13}, abc, invalid, {}, true, 1},
      {"method 8 width byte 0", 8, {0}, abc, invalid, {}, true, 1},
      {"method 8 with no data", 8, {}, {}, "", {}, false, 0},
      {"method 8 width byte only", 8, {12}, {}, "", {}, false, 0},
      {"method 8 all clear codes", 8, joined({12}, clearGroups(2000)), {}, "", {}, false, 0},
      {"method 9 all clear codes", 9, clearGroups(2000), {}, "", {}, false, 0},
      {"method 9 code far above the next free code", 9, aboveNextFree, bytesOf("AAAB"), "", bytesOf("AAAB"), false, 0},
      {"method 8 code far above the next free code", 8, joined({12}, aboveNextFree), bytesOf("AAAB"), "",
       bytesOf("AAAB"), false, 0},
      {"method 9 chain into a slot never written", 9, unwrittenChain, abc, invalid, {}, true, 1},
      {"method 8 chain into a slot never written", 8, joined({12}, unwrittenChain), abc, invalid, {}, true, 1},
      {"method 9 first code above the roots", 9, nineBitCodes({0x141, 257}), abc, invalid, {}, true, 1},
      {"method 9 single byte at the end", 9, {0x41}, abc, CRC_WARNING, {}, false, 1},
  };
}

INSTANTIATE_TEST_SUITE_P(Lzw, HostileDecoderData, testing::ValuesIn(lzwCases()), decoderCaseName);

// ---------------------------------------------------------------------------
// Containers whose own header is hostile.

TEST(HostileContainer, SwappedSignatureIsRefused) {
  Bytes container = selfExtractingFile(ArchiveBuilder().stored("A.TXT", bytesOf("x")).end().bytes());
  std::swap(container[0], container[1]);
  MemoryDosResult result = runGuarded("swapped signature", archiveSetup(container, ""));
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + "\r\nBad header signature on C:\\TEST.EXE" + NUL + "\a");
  EXPECT_EQ(result.exitCode, 1);
}

TEST(HostileContainer, HeaderSizePastTheEndIsABrokenArchive) {
  Bytes container = selfExtractingFile(ArchiveBuilder().stored("A.TXT", bytesOf("x")).end().bytes());
  container[8] = 0xFF;
  container[9] = 0xFF;
  MemoryDosResult result = runGuarded("header paragraphs FFFF", archiveSetup(container, ""));
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + INVALID + NO_MATCH);
  EXPECT_EQ(result.exitCode, 2);
}

TEST(HostileContainer, FileShorterThanItsSignatureReadIsRefused) {
  MemoryDosResult result = runGuarded("three-byte container", archiveSetup(Bytes{'M', 'Z', 0}, ""));
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + INVALID + NO_MATCH);
  EXPECT_EQ(result.exitCode, 2);
}

}  // namespace
