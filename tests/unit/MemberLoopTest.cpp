// The member loop on the in-memory DOS: the archive walk, outputs, verdicts,
// passwords and write faults, each with its exact transcript.
#include <gtest/gtest.h>

#include "runbase/MemberObserver.h"
#include "runbase/Run.h"
#include "tests/unit/MemoryDosRunSupport.h"
#include "tools/common/Encoders.h"

namespace {

const std::string NUL(1, '\0');
// Each message carries its own leading line break and bell, because the transcripts below are
// compared character by character. An archive can end in both INVALID and NO_MATCH, in that order,
// and then counts two errors.
const std::string NO_MATCH = "\r\nNo matching file(s) found.\a";
const std::string INVALID = "\r\n=== Invalid archive format!";
const std::string CRC_WARNING = "\a - WARNING: file CRC does not match!";

// The length comes from the terminating zero, so a value passed here cannot hold a zero byte;
// archives with such bytes use raw() with a byte list.
Bytes text(const char* value) { return bytesOf(value); }

// The data serve as both packed and original bytes, so the record's sizes and CRC agree until a
// test changes a field. Changing the record rather than the data lets a test break exactly one
// thing, such as the CRC or the packed size.
MemberRecord storedRecord(const std::string& name, const Bytes& data) { return memberRecord(2, name, data, data); }

// One archive and all that a /T run must say and return for it. The exit code is the number of
// errors, so a broken archive without any member gives 2: one for the format, one for no match.
struct WalkCase {
  const char* what;
  Bytes archive;
  std::string members;  // what follows the container line
  int exitCode;
};

class ArchiveWalkTable : public testing::TestWithParam<WalkCase> {};

// The runs use /T so that the walk is judged by its transcript and exit code alone, without files
// being created. The argument true selects the run start that goes with /T.
TEST_P(ArchiveWalkTable, GivesTranscriptAndExitCode) {
  const WalkCase& row = GetParam();
  MemoryDosResult result = runArchive(row.archive, " /T");
  EXPECT_EQ(result.standardOutput, memoryDosRunStart(true) + row.members) << row.what;
  EXPECT_EQ(result.exitCode, row.exitCode) << row.what;
}

// The complete output of a good stored member under /T. Other methods have other verbs, so method
// 1 (" extract") is spelled out where it is needed.
std::string okay(const std::string& name) { return announceLine(" Extract", name) + " - okay"; }

std::vector<WalkCase> walkCases() {
  Bytes a = text("first"), b = text("second");
  // A complete header for B.TXT, of which the truncated case keeps only the first 20 bytes: the
  // file then ends inside a header, after A was already tested.
  Bytes fullHeader;
  appendMemberHeader(fullHeader, storedRecord("B.TXT", b));
  // In the doubled-marker case the extra 0x1A pairs with B's own 0x1A, which is then read as a
  // method number (26, above 9). B's header is passed over, the walk goes on to the end marker,
  // and no error is counted. In the case before it, 0x1A 0x0A and 0x1A 0xFF are passed over the
  // same way, but B's marker stays intact and B is found.
  std::vector<WalkCase> cases = {
      {"end marker alone", ArchiveBuilder().end().bytes(), NO_MATCH, 1},
      {"stray bytes between members",
       ArchiveBuilder().stored("A", a).raw(text("junk\x01\x02")).stored("B", b).end().bytes(), okay("A") + okay("B"),
       0},
      {"marker followed by a method above 9",
       ArchiveBuilder().stored("A", a).raw({0x1A, 0x0A, 0x1A, 0xFF}).stored("B", b).end().bytes(),
       okay("A") + okay("B"), 0},
      {"doubled marker hides the next header", ArchiveBuilder().stored("A", a).raw({0x1A}).stored("B", b).end().bytes(),
       okay("A"), 0},
      {"stray end marker ends the archive",
       ArchiveBuilder().stored("A", a).raw({0x1A, 0x00}).stored("B", b).end().bytes(), okay("A"), 0},
      {"missing end marker", ArchiveBuilder().stored("A", a).bytes(), okay("A") + INVALID, 1},
      {"truncated header",
       ArchiveBuilder().stored("A", a).raw(Bytes(fullHeader.begin(), fullHeader.begin() + 20)).bytes(),
       okay("A") + INVALID, 1},
      {"broken before any member", ArchiveBuilder().raw({0x1A, 0x02, 'X'}).bytes(), INVALID + NO_MATCH, 2},
      {"method 1 header is 25 bytes", ArchiveBuilder().member(1, "ONE", a, a).end().bytes(),
       announceLine(" extract", "ONE") + " - okay", 0},
  };
  // The header claims 1000 packed bytes where 5 and the end marker follow. The member swallows the
  // end marker, so two errors result: the CRC differs, and the walk then finds no proper end.
  MemberRecord pastEnd = storedRecord("A", a);
  pastEnd.packedSize = 1000;
  cases.push_back({"packed size past the end of the file", ArchiveBuilder().member(pastEnd, a).end().bytes(),
                   announceLine(" Extract", "A") + CRC_WARNING + INVALID, 2});
  // Flipping one bit of the CRC makes it wrong whatever its value was. The member counts one
  // error, and C behind it must still be tested.
  MemberRecord wrongCrc = storedRecord("BAD", b);
  wrongCrc.crc ^= 1;
  cases.push_back({"one wrong CRC among good members",
                   ArchiveBuilder().stored("A", a).member(wrongCrc, b).stored("C", a).end().bytes(),
                   okay("A") + announceLine(" Extract", "BAD") + CRC_WARNING + okay("C"), 1});
  return cases;
}

// No name function is given, so gtest numbers the cases; the text in row.what tells which one
// failed.
INSTANTIATE_TEST_SUITE_P(Walk, ArchiveWalkTable, testing::ValuesIn(walkCases()));

// The member loop tells an observer each member's verdict as a value, and
// whether it said more behind the member's announce line than the verdict,
// which the tools read instead of matching message texts; an observer that
// asks to stop ends the run behind that member without another word.
struct SeenMember {
  std::string written;  // what the loop wrote since the member before it, or since the container line
  MemberVerdict verdict;
  // Stays false when only the verdict follows the announce line, as with " - okay" or a CRC
  // warning. Of the members below only SEVEN sets it, by its message about format 7.
  bool saidMore;
};

// A command tail and what the observer must be told. Members that the patterns leave out are
// reported too, with an empty text, so without a stop there is one entry for each member of the
// archive.
struct SeeingCase {
  const char* what;
  const char* tail;
  size_t stopAfter;  // members seen before the observer asks to stop; 0: never
  std::vector<SeenMember> seen;
  int exitCode;
};

// seeMember is a plain function that gets only the member, so what it collects lies in these
// globals. The test points seenMembers at the current row's vector before it installs the
// observer, as seeMember uses the pointer unchecked.
std::vector<SeenMember>* seenMembers = nullptr;
// The length of the output already credited to earlier members; the next member's text starts
// here.
size_t seenUpTo = 0;
size_t stopAfter = 0;

// Cuts the output so far at seenUpTo, so each member gets just the text added since the last call.
// seenUpTo must not exceed the output's length, or substr throws.
void seeMember(const ObservedMember& member) {
  const std::string& output = memoryDosResultSoFar().standardOutput;
  seenMembers->push_back({output.substr(seenUpTo), member.verdict, member.saidMore});
  seenUpTo = output.size();
  // The vector holds at least one member by now, so a stopAfter of 0 never equals its size and the
  // run goes to its end. With 2, the request is made while the second member is reported.
  if (seenMembers->size() == stopAfter) memberLoopStopRequested = true;
}

// The test compares only what seeMember collects, so the other two calls are accepted and dropped.
void seePassedMark(uint32_t, uint8_t) {}
void seeEnd(const ObservedEnd&) {}

const MemberObserver SEEING = {seeMember, seePassedMark, seeEnd, nullptr};

// Turns a verdict into words, so that a failed comparison prints "kept" or "crc differs" instead
// of a bare number. The switch has no default, which lets a compiler warn when a new verdict is
// not listed here.
const char* verdictName(MemberVerdict verdict) {
  switch (verdict) {
    case MemberVerdict::NOT_SELECTED: return "not selected";
    case MemberVerdict::NAME_REFUSED: return "name refused";
    case MemberVerdict::PATH_TOO_LONG: return "path too long";
    case MemberVerdict::CREATE_FAILED: return "create failed";
    case MemberVerdict::KEPT: return "kept";
    case MemberVerdict::CRC_MATCHES: return "crc matches";
    case MemberVerdict::CRC_DIFFERS: return "crc differs";
    case MemberVerdict::RUN_ENDED: return "run ended";
  }
  return "?";
}

TEST(ArchiveWalk, TheMemberLoopGivesEachMembersVerdictAsAValue) {
  Bytes a = text("first"), b = text("second");
  MemberRecord wrongCrc = storedRecord("BAD", b);
  wrongCrc.crc ^= 1;
  // Each member brings out something different: A is good, BAD has a wrong CRC, CON is refused as
  // a name only when extracting, C follows the refusal, and SEVEN is an empty member of an
  // unsupported method.
  Bytes archive = ArchiveBuilder()
                      .stored("A", a)
                      .member(wrongCrc, b)
                      .stored("CON", a)
                      .stored("C", a)
                      .member(memberRecord(7, "SEVEN", {}, {}), {})
                      .end()
                      .bytes();
  // Inside this test the name okay means this suffix and hides the function okay() above.
  const std::string okay = " - okay";
  const std::string format7 = "\r\narchive format 7 not yet supported";
  // All rows use /Q, under which the bells are missing: substr(1) takes the bell off CRC_WARNING,
  // and the refusal text ends without one. The exit code is 1 in each row: from BAD in the first
  // and third, from the refused CON in the second. The unsupported SEVEN adds no error.
  const SeeingCase CASES[] = {
      {"tested",
       " /T /Q",
       0,
       {{announceLine(" Extract", "A") + okay, MemberVerdict::CRC_MATCHES, false},
        {announceLine(" Extract", "BAD") + CRC_WARNING.substr(1), MemberVerdict::CRC_DIFFERS, false},
        {announceLine(" Extract", "CON") + okay, MemberVerdict::CRC_MATCHES, false},
        {announceLine(" Extract", "C") + okay, MemberVerdict::CRC_MATCHES, false},
        {announceLine("Uncrunch", "SEVEN") + format7 + okay, MemberVerdict::CRC_MATCHES, true}},
       1},
      {"extracted, one name refused",
       " /Q CON C",
       0,
       {{"", MemberVerdict::NOT_SELECTED, false},
        {"", MemberVerdict::NOT_SELECTED, false},
        {announceLine(" Extract", "CON") + " - unsafe file name, skipped", MemberVerdict::NAME_REFUSED, false},
        {announceLine(" Extract", "C"), MemberVerdict::CRC_MATCHES, false},
        {"", MemberVerdict::NOT_SELECTED, false}},
       1},
      {"tested, stopped behind the second member",
       " /T /Q",
       2,
       {{announceLine(" Extract", "A") + okay, MemberVerdict::CRC_MATCHES, false},
        {announceLine(" Extract", "BAD") + CRC_WARNING.substr(1), MemberVerdict::CRC_DIFFERS, false}},
       1},
  };
  for (const SeeingCase& row : CASES) {
    SCOPED_TRACE(row.what);
    std::vector<SeenMember> seen;
    seenMembers = &seen;
    // The first member's text begins behind the run start, whose wording depends on /T; a wrong
    // length here would shift the text of the first member seen.
    seenUpTo = memoryDosRunStart(std::string(row.tail).find("/T") != std::string::npos).size();
    stopAfter = row.stopAfter;
    memberObserver = &SEEING;
    MemoryDosResult result = runArchive(archive, row.tail);
    // Both globals are cleared before the ASSERT below, which leaves the test on failure.
    // Otherwise a later run could report into a vector that no longer exists.
    memberObserver = nullptr;
    seenMembers = nullptr;
    // The loop indexes both vectors by the same i, so unequal lengths must end the test first.
    ASSERT_EQ(seen.size(), row.seen.size()) << result.standardOutput;
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].written, row.seen[i].written) << "member " << i;
      EXPECT_STREQ(verdictName(seen[i].verdict), verdictName(row.seen[i].verdict)) << "member " << i;
      EXPECT_EQ(seen[i].saidMore, row.seen[i].saidMore) << "member " << i;
    }
    // Stopped or not, the run says nothing behind the last member it reports.
    EXPECT_EQ(result.standardOutput.size(), seenUpTo);
    EXPECT_EQ(result.exitCode, row.exitCode);
  }
}

// 200,000 does not fit in 16 bits, so both skipping and delivering need the full 32-bit size. The
// big member stands on both sides of a small one, to show that the walk finds the next header
// after each.
TEST(ArchiveWalk, LargeMembersAreSkippedAndDeliveredInFull) {
  Bytes big = sampleBinary(200000, 3);
  Bytes after = text("after the big one");
  Bytes archive =
      ArchiveBuilder().stored("BIG.BIN", big).stored("AFTER.TXT", after).stored("BIG2.BIN", big).end().bytes();
  MemoryDosResult skipped = runArchive(archive, " AFTER.TXT");
  EXPECT_EQ(skipped.standardOutput, memoryDosRunStart() + announceLine(" Extract", "AFTER.TXT"));
  EXPECT_EQ(skipped.files["AFTER.TXT"], after);
  EXPECT_EQ(skipped.files.count("BIG.BIN"), 0u);
  // A skip that pulled BIG.BIN through a large input buffer would show up here as a read of
  // another size.
  for (uint16_t size : skipped.readSizes) EXPECT_TRUE(size == 20 || size == 64) << size;

  // A 1,024-byte input buffer and a largest free block of 2 paragraphs (32 bytes) make the members
  // cross buffer ends many times.
  MemoryDosSetup small;
  small.inputBufferLimit = 1024;
  small.largestBlockParagraphs = 2;
  MemoryDosResult full = runArchive(archive, "", small);
  EXPECT_EQ(full.exitCode, 0);
  EXPECT_EQ(full.files["BIG.BIN"], big);
  EXPECT_EQ(full.files["BIG2.BIN"], big);
  EXPECT_EQ(full.files["AFTER.TXT"], after);
}

// One error more than a byte can count: 256 cut to a byte would be 0, which reads as success.
TEST(ArchiveWalk, ErrorCountStopsAt255) {
  ArchiveBuilder builder;
  MemberRecord bad = storedRecord("BAD", text("x"));
  bad.crc ^= 1;
  for (int i = 0; i < 256; ++i) builder.member(bad, text("x"));
  MemoryDosResult result = runArchive(builder.end().bytes(), " /T /Q");
  EXPECT_EQ(result.exitCode, 255);
}

// /T prevails over /P: the data are neither typed nor written to a file.
TEST(Outputs, TestOnlyWritesNothingAndSaysOkay) {
  Bytes data = sampleText(5000);
  MemoryDosResult result = runArchive(ArchiveBuilder().stored("A.TXT", data).end().bytes(), " /T /P");
  EXPECT_EQ(result.standardOutput, memoryDosRunStart(true) + okay("A.TXT"));
  EXPECT_EQ(result.files.size(), 1u);  // only the program itself
}

TEST(Outputs, TypedMembersFollowTheirAnnounceLines) {
  MemoryDosResult result =
      runArchive(ArchiveBuilder().stored("A.TXT", text("alpha")).stored("B.TXT", text("beta")).end().bytes(), " /P");
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(" Extract", "A.TXT") + "\r\nalpha" +
                                       announceLine(" Extract", "B.TXT") + "\r\nbeta");
  EXPECT_EQ(result.exitCode, 0);
}

// 36,864 bytes fill the output buffer exactly, 36,865 leave one byte for a second flush, and
// 73,728 fill it twice. 65,536 is the first size that does not fit in 16 bits. Size 0 must still
// give a stamped file.
TEST(Outputs, SizesAroundTheBufferCapacity) {
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{36864}, size_t{36865}, size_t{73728}, size_t{65536}, size_t{70001}}) {
    Bytes data = sampleBinary(size, static_cast<uint32_t>(size));
    for (uint8_t method : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
      // Only method 3 needs encoding here; methods 1 and 2 hold the bytes as they are.
      Bytes packed = method == 3 ? repeatPack(data) : data;
      MemoryDosResult result = runArchive(ArchiveBuilder().member(method, "M.BIN", packed, data).end().bytes());
      EXPECT_EQ(result.exitCode, 0) << size << " method " << int(method);
      EXPECT_EQ(result.files["M.BIN"], data) << size << " method " << int(method);
      EXPECT_TRUE(result.times["M.BIN"].stamped);
      EXPECT_EQ(result.times["M.BIN"].date, TEST_MEMBER_DATE);
      EXPECT_EQ(result.times["M.BIN"].time, TEST_MEMBER_TIME);
    }
  }
}

TEST(Outputs, ImpossibleDateIsReportedAndTheMemberCompleted) {
  MemberRecord record = storedRecord("A.TXT", text("dated"));
  // A DOS date holds the day in bits 0 to 4, the month in bits 5 to 8 and the year from bit 9. The
  // month field reaches 15, so 13 fits without spilling into the year. The failed stamp is not
  // counted as an error.
  record.date = (44 << 9) | (13 << 5) | 1;  // month 13
  MemoryDosResult result = runArchive(ArchiveBuilder().member(record, text("dated")).end().bytes());
  EXPECT_EQ(result.standardOutput,
            memoryDosRunStart() + announceLine(" Extract", "A.TXT") + " - unable to set file datestamp");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.files["A.TXT"], text("dated"));
}

TEST(Outputs, OverwriteQuestion) {
  struct Row {
    const char* answer;
    bool replaced;
  };
  // Only the first character counts, in either case, so "yes" is a yes. An empty line and the end
  // of the input both mean no.
  for (Row row :
       {Row{"y\n", true}, Row{"Y\n", true}, Row{"n\n", false}, Row{"\n", false}, Row{"yes\n", true}, Row{"", false}}) {
    MemoryDosSetup setup;
    setup.files["A.TXT"] = text("old");
    setup.standardInput = row.answer;
    MemoryDosResult result = runArchive(ArchiveBuilder().stored("A.TXT", text("new")).end().bytes(), "", setup);
    // The echo is the first character of the answer: "yes\n" shows "y", while an empty line or no
    // input shows nothing.
    std::string echoed = std::string(row.answer).substr(0, std::string(row.answer).empty() ? 0 : 1);
    if (echoed == "\n") echoed = "";
    std::string expected = memoryDosRunStart() + announceLine(" Extract", "A.TXT") +
                           "\r\n - file already exists. Overwrite it? (y/N) " + echoed + "\r";
    // A kept file leaves the run without any member delivered, so it ends like a run without a
    // match, with exit code 1.
    expected += row.replaced ? "\r\n" : NO_MATCH;
    EXPECT_EQ(result.standardOutput, expected) << row.answer;
    EXPECT_EQ(result.files["A.TXT"], text(row.replaced ? "new" : "old")) << row.answer;
    EXPECT_EQ(result.exitCode, row.replaced ? 0 : 1) << row.answer;
  }
}

// The old content is longer on purpose: a file opened without being cut to zero length would read
// "new and longer" afterwards.
TEST(Outputs, ReuseOverwritesWithoutAsking) {
  MemoryDosSetup setup;
  setup.files["A.TXT"] = text("old and longer");
  MemoryDosResult result = runArchive(ArchiveBuilder().stored("A.TXT", text("new")).end().bytes(), " /R", setup);
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(" Extract", "A.TXT"));
  EXPECT_EQ(result.files["A.TXT"], text("new"));
}

// The folder is given without a closing backslash, and the loop puts one between it and each name.
TEST(Outputs, OutputPathPrefixesEveryMember) {
  MemoryDosResult result =
      runArchive(ArchiveBuilder().stored("A.TXT", text("a")).stored("B.TXT", text("b")).end().bytes(), " D:\\OUT");
  EXPECT_EQ(result.files["D:\\OUT\\A.TXT"], text("a"));
  EXPECT_EQ(result.files["D:\\OUT\\B.TXT"], text("b"));
}

// Unlike a refused name, a failed create stops the walk: B.TXT is not even announced, and one
// error is counted.
TEST(Outputs, CreateFailureEndsTheRun) {
  MemoryDosSetup setup;
  setup.uncreatable = {"D:\\NOWHERE\\A.TXT"};
  MemoryDosResult result = runArchive(
      ArchiveBuilder().stored("A.TXT", text("a")).stored("B.TXT", text("b")).end().bytes(), " D:\\NOWHERE", setup);
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(" Extract", "A.TXT") + " - CREATE failed.\a");
  EXPECT_EQ(result.exitCode, 1);
}

// Each refused name counts one error and the walk goes on to GOOD. Under /T no file is created, so
// the same names are tested like others and the exit code is 0.
TEST(Outputs, UnsafeNamesAreSkippedWhenExtracting) {
  Bytes archive =
      ArchiveBuilder().stored("..", text("x")).stored("CON", text("x")).stored("GOOD", text("x")).end().bytes();
  MemoryDosResult result = runArchive(archive);
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(" Extract", "..") +
                                       " - unsafe file name, skipped\a" + announceLine(" Extract", "CON") +
                                       " - unsafe file name, skipped\a" + announceLine(" Extract", "GOOD"));
  EXPECT_EQ(result.exitCode, 2);
  MemoryDosResult testing = runArchive(archive, " /T");
  EXPECT_EQ(testing.exitCode, 0);
}

// A device that a driver adds (EMMXXXX0 of an EMS driver, MSCD001 of a
// CD-ROM driver) is in every folder, with any extension, and the list of
// device names cannot know it: DOS is asked whether the entry of the name
// is a device, with or without /R, and the member is skipped as unsafe.
// Nothing goes into the device, and no question is asked about it.
TEST(Outputs, DevicesThatDriversAddAreSkippedAsUnsafe) {
  const std::string UNSAFE = " - unsafe file name, skipped\a";
  Bytes archive = ArchiveBuilder()
                      .stored("EMMXXXX0", text("into the driver"))
                      .stored("mscd001.txt", text("into the driver"))
                      .stored("GOOD", text("a file"))
                      .end()
                      .bytes();
  // The three tails cover a plain run, one that overwrites without asking, and one with an output
  // folder, where a device name is still a device.
  for (const char* tail : {"", " /R", " D:\\OUT"}) {
    SCOPED_TRACE(tail);
    MemoryDosSetup setup;
    setup.devices = {"EMMXXXX0", "MSCD001"};
    // A "y" lies ready, so that a question asked by mistake would be answered and show up in the
    // transcript or in deviceOutput.
    setup.standardInput = "y\n";
    MemoryDosResult result = runArchive(archive, tail, setup);
    EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(" Extract", "EMMXXXX0") + UNSAFE +
                                         announceLine(" Extract", "mscd001.txt") + UNSAFE +
                                         announceLine(" Extract", "GOOD"));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.deviceOutput, "");
    std::string good = std::string(tail) == " D:\\OUT" ? "D:\\OUT\\GOOD" : "GOOD";
    EXPECT_EQ(result.files[good], text("a file"));
  }
  // A test run opens no output, so the device names do no harm and no error is counted.
  MemoryDosSetup setup;
  setup.devices = {"EMMXXXX0", "MSCD001"};
  EXPECT_EQ(runArchive(archive, " /T", setup).exitCode, 0);
}

// Sent raw, this name would hold the ANSI sequence that clears the screen. ESC (0x1B) and DEL
// (0x7F) become question marks; the printable "[2J" between them stays.
TEST(Outputs, ControlCharactersInNamesAreShownAsQuestionMarks) {
  MemoryDosResult result = runArchive(ArchiveBuilder().stored("A\x1B[2J\x7F", text("x")).end().bytes(), " /T");
  EXPECT_EQ(result.standardOutput, memoryDosRunStart(true) + announceLine(" Extract", "A?[2J?") + " - okay");
}

// The member is larger than the free space, so a write comes back short: the 1,000 bytes that
// fitted stay in the file, and B.TXT is not reached.
TEST(WriteFaults, DiskFullEndsTheRunWithLetterF) {
  MemoryDosSetup setup;
  setup.diskSpace = 1000;
  Bytes data = sampleText(50000);
  MemoryDosResult result =
      runArchive(ArchiveBuilder().stored("A.TXT", data).stored("B.TXT", data).end().bytes(), "", setup);
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(" Extract", "A.TXT") +
                                       "\a - error writing file, or disk full (F).\r\n\a");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.files["A.TXT"], Bytes(data.begin(), data.begin() + 1000));
}

// A write into a file that DOS refuses (an I/O error, a lost network
// drive) ends the run as a short one does, in every method and at every
// buffer: the file keeps the buffers written before. The data are zero
// bytes, whose CRC-16 is 0 over any length, so that a verdict left to the
// CRC would call the member good whatever buffer was lost.
TEST(WriteFaults, RefusedWriteIntoAFileEndsTheRunWithLetterF) {
  // Indexed by method number. Entries 0 and 7 are empty because the loop below leaves those
  // methods out.
  const char* const VERBS[] = {"",         " extract", " Extract", " un-Pack", "unSqueez",
                               "uncrunch", "unCrunch", "",         "UnCrunch", "UnSquash"};
  // 100,000 bytes make three flushes: 36,864, 36,864 and the last 26,272.
  const Bytes zeros(100000, 0);
  const Bytes after = text("the member behind");
  for (uint8_t method : std::initializer_list<uint8_t>{1, 2, 3, 4, 5, 6, 8, 9}) {
    // Write 4 is the first buffer (banner, container line, its path and the
    // announce line before it), 5 the second, 6 the last, at the member's end.
    for (uint32_t write : {4u, 5u, 6u}) {
      SCOPED_TRACE("method " + std::to_string(method) + ", write " + std::to_string(write));
      MemoryDosSetup setup;
      setup.faultKind = FaultKind::ERROR;
      setup.faultCall = DosCall::WRITE;
      setup.faultIndex = write;
      Bytes archive = ArchiveBuilder()
                          .member(method, "Z.DAT", encoderFor(method)(zeros), zeros)
                          .stored("AFTER.TXT", after)
                          .end()
                          .bytes();
      MemoryDosResult result = runArchive(archive, "", setup);
      EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(VERBS[method], "Z.DAT") +
                                           "\a - error writing file, or disk full (F).\r\n\a");
      EXPECT_EQ(result.exitCode, 1);
      // Writes are counted from 0, so write 4 leaves an empty file, write 5 leaves one buffer and
      // write 6 leaves two (73,728 bytes).
      EXPECT_EQ(result.files["Z.DAT"], Bytes((write - 4) * size_t{36864}, 0));
      EXPECT_EQ(result.files.count("AFTER.TXT"), 0u);
    }
  }
}

// /P into a redirected file: a short or refused write of member data is the
// write error with letter F, as into a created file. On the console (a
// character device), whose cooked output stops at ^Z with a short count,
// a short write is no error and the run goes on; a refused one fails the
// flush, which the stored decoder turns into the write error with its letter
// (decode/Decoders.h).
struct TypedWriteCase {
  const char* what;
  bool device;
  FaultKind fault;
  std::string members;  // what follows the announce line and its CR LF
  int exitCode;
};

TEST(WriteFaults, FailedWriteUnderTypingEndsTheRunUnlessOnTheConsole) {
  Bytes data = sampleText(50000);
  std::string typed = textOf(data);
  const std::string writeError = "\a - error writing file, or disk full (F).\r\n\a";
  // A short count delivers half the buffer, 18,432 of 36,864 bytes. Into a file that ends the run.
  // On the console the other half is lost, but the second buffer (from byte 36,864 on) still
  // arrives, and the exit code is 0 with no CRC warning.
  const TypedWriteCase cases[] = {
      {"short write into a file", false, FaultKind::SHORT_COUNT, typed.substr(0, 36864 / 2) + writeError, 1},
      {"nothing written into a file", false, FaultKind::ZERO_COUNT, writeError, 1},
      {"refused write into a file", false, FaultKind::ERROR, writeError, 1},
      {"short write on the console", true, FaultKind::SHORT_COUNT, typed.substr(0, 36864 / 2) + typed.substr(36864), 0},
      {"refused write on the console", true, FaultKind::ERROR, "\a - error writing file, or disk full (1).\r\n\a", 1},
  };
  for (const TypedWriteCase& row : cases) {
    MemoryDosSetup setup;
    setup.standardOutputIsDevice = row.device;
    setup.faultKind = row.fault;
    setup.faultCall = DosCall::WRITE;
    setup.faultIndex = 4;  // banner, container line, path, announce line; then the first buffer
    MemoryDosResult result = runArchive(ArchiveBuilder().stored("A.TXT", data).end().bytes(), " /P", setup);
    EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(" Extract", "A.TXT") + "\r\n" + row.members)
        << row.what;
    EXPECT_EQ(result.exitCode, row.exitCode) << row.what;
  }
}

// A full disk behind a redirected standard output, met in the middle of the
// second member: what fitted, then the write error, of which only the bells
// (displayed, not written) arrive.
TEST(WriteFaults, FullStandardOutputUnderTypingEndsTheRun) {
  // The first member fits completely, so the space runs out inside the second, after 1,000 of its
  // bytes. The limit is derived from the expected text, so start must match the real output to the
  // byte.
  Bytes first = sampleText(3000, 1), second = sampleText(50000, 2);
  MemoryDosSetup setup;
  std::string start = memoryDosRunStart() + announceLine(" Extract", "A.TXT") + "\r\n" + textOf(first) +
                      announceLine(" Extract", "B.TXT") + "\r\n";
  setup.standardOutputSpace = static_cast<uint32_t>(start.size() + 1000);
  MemoryDosResult result =
      runArchive(ArchiveBuilder().stored("A.TXT", first).stored("B.TXT", second).end().bytes(), " /P", setup);
  EXPECT_EQ(result.standardOutput, start + textOf(second).substr(0, 1000) + "\a\a");
  EXPECT_EQ(result.exitCode, 1);
}

TEST(Passwords, ScrambledMembersNeedTheRightPassword) {
  Bytes first = sampleText(3000, 1), second = sampleText(77, 2);
  Bytes folded = foldPassword("Secret");
  Bytes scrambledFirst = first, scrambledSecond = second;
  scramble(scrambledFirst, folded);
  scramble(scrambledSecond, folded);  // each member starts with the first password byte
  Bytes archive = ArchiveBuilder()
                      .member(2, "ONE", scrambledFirst, first)
                      .member(3, "TWO", repeatPack(second), second)
                      .end()
                      .bytes();
  // The scrambling lies over the packed bytes, so the program has to undo it before it expands the
  // repeats.
  Bytes packedSecond = repeatPack(second);
  scramble(packedSecond, folded);
  archive =
      ArchiveBuilder().member(2, "ONE", scrambledFirst, first).member(3, "TWO", packedSecond, second).end().bytes();
  // Switch and password are given in lower case here, while the data were scrambled with the
  // folded "Secret": case does not matter.
  MemoryDosResult right = runArchive(archive, " /gsecret");
  EXPECT_EQ(right.exitCode, 0);
  EXPECT_EQ(right.files["ONE"], first);
  EXPECT_EQ(right.files["TWO"], second);
  // The right password with one letter more. Nothing reports a wrong password as such; it shows
  // only as a CRC warning for each member, and a missing password fails both members too.
  MemoryDosResult wrong = runArchive(archive, " /T /GSECRETS");
  EXPECT_EQ(wrong.standardOutput, memoryDosRunStart(true) + announceLine(" Extract", "ONE") + CRC_WARNING +
                                      announceLine(" un-Pack", "TWO") + CRC_WARNING);
  EXPECT_EQ(wrong.exitCode, 2);
  MemoryDosResult none = runArchive(archive, " /T");
  EXPECT_EQ(none.exitCode, 2);
}

TEST(Selection, PatternsChooseMembers) {
  Bytes archive = ArchiveBuilder()
                      .stored("README", text("r"))
                      .stored("readme.txt", text("t"))
                      .stored("AB.DOC", text("a"))
                      .stored("ABCDE.DOC", text("b"))
                      .stored("X{Y}.Z", text("c"))
                      .end()
                      .bytes();
  struct Row {
    const char* tail;
    std::vector<std::string> selected;
  };
  for (const Row& row :
       {Row{"", {"README", "readme.txt", "AB.DOC", "ABCDE.DOC", "X{Y}.Z"}}, Row{" *", {"README"}},
        Row{" *.*", {"README", "readme.txt", "AB.DOC", "ABCDE.DOC", "X{Y}.Z"}}, Row{" *.TXT", {"readme.txt"}},
        Row{" README.TXT", {"readme.txt"}}, Row{" AB??.*", {"AB.DOC"}}, Row{" X[Y].Z", {"X{Y}.Z"}},
        Row{" NONE *.DOC", {"AB.DOC", "ABCDE.DOC"}}, Row{" NOTHING", {}}}) {
    MemoryDosResult result = runArchive(archive, std::string(" /T") + row.tail);
    std::string expected = memoryDosRunStart(true);
    // Selected members appear in archive order, each with its okay line, and those left out print
    // nothing.
    for (const std::string& name : row.selected) expected += okay(name);
    if (row.selected.empty()) expected += NO_MATCH;
    EXPECT_EQ(result.standardOutput, expected) << row.tail;
    EXPECT_EQ(result.exitCode, row.selected.empty() ? 1 : 0) << row.tail;
  }
}

}  // namespace
