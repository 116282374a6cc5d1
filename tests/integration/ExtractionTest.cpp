// build/meldix on real self-extracting files in temporary folders.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tools/common/ArchiveFormat.h"
#include "tools/common/Encoders.h"

namespace {

// The count constructor is needed here: a string made from the literal "\0" would stop at its
// first character and be empty.
const std::string NUL(1, '\0');

// One self-extracting file in a folder of its own, ready to be run. The folder must stay declared
// in front of the path, because members are initialised in order of declaration and the path is
// made from the folder.
struct Sfx {
  TemporaryDirectory directory;
  std::string path;
  explicit Sfx(const Bytes& archive, const std::string& name = "TEST.EXE") : path(directory.file(name)) {
    writeFile(path, textOf(selfExtractingFile(archive, name)));
  }
  // The words go behind the program's path, as a user would type them. The folder is handed to
  // runProcess as well, and the tests look there for what a run extracts without an output path.
  ProcessResult run(const std::vector<std::string>& words, const std::string& input = "") const {
    std::vector<std::string> arguments = {buildPath("meldix"), path};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return runProcess(arguments, input, directory.path());
  }
  // What a run prints before its first member: banner, line end, then the file's path closed by a
  // NUL byte that is part of the output. Tests add the announce lines to this and compare the
  // whole text, so a stray character anywhere fails them.
  std::string start(bool testing = false) const {
    return bannerText() + CRLF + (testing ? "Testing: " : "Archive:  ") + path + NUL;
  }
};

// Stored dates and times in DOS's packed words. Those that exist become the
// file's modification time, as local time; those that cannot exist, which
// DOS stores as they come and says nothing about, leave the time the file
// was written at, without a word.
constexpr uint16_t packedDate(int year, int month, int day) {
  // Seven bits of years since 1980, four of month, five of day: 15 June 2024 gives 44 << 9 | 6 <<
  // 5 | 15 = 0x58CF. Nothing is checked, so that the table below can pack month 15 or 30 February;
  // a value wider than its bits would run into the field above it.
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Five bits of hour, six of minute, five of two-second steps: 13:45:20 gives 13 << 11 | 45 << 5 |
// 10 = 0x6DAA. An odd second is rounded down, so rows that expect an exact time use even ones.
// Hour 24, minute 60 and second 62 (step 31) still fit their bits though no clock shows them.
constexpr uint16_t packedTime(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

struct StoredStamp {
  const char* what;
  uint16_t date, time;
  int year, month, day, hour, minute, second;  // the file's time; year 0: the time of writing
};

// The impossible stamps sit just past a limit, each with the other word valid, so that a row fails
// for one reason; the last row breaks both words. The row for 2107 needs a time_t of more than 32
// bits and a file system that keeps such late times.
const StoredStamp STORED_STAMPS[] = {
    {"a day and time", TEST_MEMBER_DATE, TEST_MEMBER_TIME, 2024, 6, 15, 13, 45, 20},
    {"29 February of a leap year", packedDate(2024, 2, 29), packedTime(0, 0, 0), 2024, 2, 29, 0, 0, 0},
    {"the last even second of a day", packedDate(2001, 12, 31), packedTime(23, 59, 58), 2001, 12, 31, 23, 59, 58},
    {"the first time DOS holds", packedDate(1980, 1, 1), packedTime(0, 0, 0), 1980, 1, 1, 0, 0, 0},
    {"the last time DOS holds", packedDate(2107, 12, 31), packedTime(23, 59, 58), 2107, 12, 31, 23, 59, 58},
    {"month 0", packedDate(2024, 0, 15), TEST_MEMBER_TIME, 0, 0, 0, 0, 0, 0},
    {"month 13", packedDate(2024, 13, 15), TEST_MEMBER_TIME, 0, 0, 0, 0, 0, 0},
    {"month 15", packedDate(2024, 15, 15), TEST_MEMBER_TIME, 0, 0, 0, 0, 0, 0},
    {"day 0", packedDate(2024, 6, 0), TEST_MEMBER_TIME, 0, 0, 0, 0, 0, 0},
    {"30 February", packedDate(2024, 2, 30), TEST_MEMBER_TIME, 0, 0, 0, 0, 0, 0},
    {"29 February of a common year", packedDate(2023, 2, 29), TEST_MEMBER_TIME, 0, 0, 0, 0, 0, 0},
    {"31 April", packedDate(2024, 4, 31), TEST_MEMBER_TIME, 0, 0, 0, 0, 0, 0},
    {"24:00", TEST_MEMBER_DATE, packedTime(24, 0, 0), 0, 0, 0, 0, 0, 0},
    {"minute 60", TEST_MEMBER_DATE, packedTime(13, 60, 0), 0, 0, 0, 0, 0, 0},
    {"second 62", TEST_MEMBER_DATE, packedTime(13, 45, 62), 0, 0, 0, 0, 0, 0},
    {"every field past its end", 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0},
};

TEST(HostExtraction, GivesTheFileItsStoredDateAndTime) {
  for (const StoredStamp& row : STORED_STAMPS) {
    SCOPED_TRACE(row.what);
    // The helper's record is complete; only its two stamp words are replaced, which has to happen
    // before the builder takes the record.
    MemberRecord record = memberRecord(2, "A.TXT", bytesOf("dated"), bytesOf("dated"));
    record.date = row.date;
    record.time = row.time;
    // A new folder for each row: an A.TXT left by the row before would bring up the overwrite
    // question and change the output.
    Sfx sfx(ArchiveBuilder().member(record, bytesOf("dated")).end().bytes());
    // The times of writing as the file system gives them, which need not be
    // what time() says: the self-extracting file's, written before the run,
    // and that of a file written after it.
    ProcessResult result = sfx.run({});
    // This must come after the run and the self-extracting file before it, since their times are
    // the two bounds for a member that keeps its time of writing.
    writeFile(sfx.directory.file("AFTER"), "");
    struct stat before, after;
    ASSERT_EQ(stat(sfx.path.c_str(), &before), 0);
    ASSERT_EQ(stat(sfx.directory.file("AFTER").c_str(), &after), 0);
    EXPECT_EQ(result.standardOutput, sfx.start() + announceLine(" Extract", "A.TXT"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(readFile(sfx.directory.file("A.TXT")), "dated");
    struct stat status;
    ASSERT_EQ(stat(sfx.directory.file("A.TXT").c_str(), &status), 0);
    if (row.year != 0) {
      EXPECT_EQ(status.st_mtime, localTime(row.year, row.month, row.day, row.hour, row.minute, row.second));
    } else {
      // The bounds are inclusive because st_mtime counts whole seconds, and all three files are
      // often written within the same one.
      EXPECT_GE(status.st_mtime, before.st_mtime);
      EXPECT_LE(status.st_mtime, after.st_mtime);
    }
  }
}

// Answers to the overwrite questions about A.TXT and B.TXT from a pipe, read
// as DOS's buffered input reads them: a CR ends an answer, an LF behind it is
// passed over, a character past the one the answer holds rings and is
// dropped, a backspace takes one back. An LF alone ends an answer too, and so
// does the end of input, where DOS would wait. Each answer is echoed as DOS
// echoes it.
struct Answers {
  // One run with two questions. The input serves both, so a row also shows whether the first
  // answer leaves the right characters for the second: an LF not passed over would answer B.TXT
  // with an empty line.
  const char* what;
  std::string input;
  // Either empty or /Q; the test takes any word here to mean a quiet run.
  std::vector<std::string> words;
  std::string echoA, echoB;  // what each question's answer echoes
  bool replacesA, replacesB;
};

// In "yn\by" the y is held, the n rings and is dropped, the backspace takes back the y, not the n,
// and the last y is held: the echo is y, bell, "\b \b", y. Under /Q the surplus characters are
// dropped without the bell. An empty answer counts as no.
const Answers ANSWER_ROWS[] = {
    {"CR LF behind each", "y\r\ny\r\n", {}, "y\r", "y\r", true, true},
    {"CR behind each", "y\rn\r", {}, "y\r", "n\r", true, false},
    {"LF behind each", "y\nn\n", {}, "y\r", "n\r", true, false},
    {"an empty line first", "\r\ny\r\n", {}, "\r", "y\r", false, true},
    {"more than the answer holds", "yes\r\nn\r\n", {}, "y\a\a\r", "n\r", true, false},
    {"more than the answer holds, quiet", "yes\r\nn\r\n", {"/Q"}, "y\r", "n\r", true, false},
    {"one taken back", "n\by\r\nn\r\n", {}, "n\b \by\r", "n\r", true, false},
    {"a backspace with nothing to take back", "\by\r\nn\r\n", {}, "y\r", "n\r", true, false},
    {"a character past the answer taken back", "yn\by\r\n\r\n", {}, "y\a\b \by\r", "\r", true, false},
    {"the end of input behind the first", "y\r\n", {}, "y\r", "\r", true, false},
    {"the end of input inside the first", "y", {}, "y\r", "\r", true, false},
    {"no input", "", {}, "\r", "\r", false, false},
};

TEST(HostExtraction, OverwriteQuestionReadsAnswersAsDosBufferedInput) {
  const std::string question = "\r\n - file already exists. Overwrite it? (y/N) ";
  for (const Answers& row : ANSWER_ROWS) {
    SCOPED_TRACE(row.what);
    // Both files exist before the run, so each member brings up its question.
    Sfx sfx(ArchiveBuilder().stored("A.TXT", bytesOf("new a")).stored("B.TXT", bytesOf("new b")).end().bytes());
    writeFile(sfx.directory.file("A.TXT"), "old a");
    writeFile(sfx.directory.file("B.TXT"), "old b");
    ProcessResult result = sfx.run(row.words, row.input);
    bool quiet = !row.words.empty();
    // A line end follows the echo only where the answer was yes. When both files are kept, nothing
    // has been extracted, and the run ends as if no member had matched, with exit code 1.
    EXPECT_EQ(
        result.standardOutput,
        sfx.start() + announceLine(" Extract", "A.TXT") + question + row.echoA + (row.replacesA ? CRLF : "") +
            announceLine(" Extract", "B.TXT") + question + row.echoB + (row.replacesB ? CRLF : "") +
            (row.replacesA || row.replacesB ? "" : "\r\nNo matching file(s) found." + std::string(quiet ? "" : "\a")));
    EXPECT_EQ(result.exitCode, row.replacesA || row.replacesB ? 0 : 1);
    EXPECT_EQ(readFile(sfx.directory.file("A.TXT")), row.replacesA ? "new a" : "old a");
    EXPECT_EQ(readFile(sfx.directory.file("B.TXT")), row.replacesB ? "new b" : "old b");
  }
}

// Method 3 holds the data repeat-packed, so the bytes must be unpacked on their way out. Binary
// data shows that standard output changes none of them, such as by turning line ends into CR LF.
TEST(HostExtraction, TypesMembersToStandardOutput) {
  Bytes data = sampleBinary(100000, 5);
  Sfx sfx(ArchiveBuilder().member(3, "BIN", repeatPack(data), data).end().bytes());
  ProcessResult result = sfx.run({"/P"});
  EXPECT_EQ(result.standardOutput, sfx.start() + announceLine(" un-Pack", "BIN") + CRLF + textOf(data));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(fileExists(sfx.directory.file("BIN")));
}

// Turns "/tmp/x/out" into "D:\tmp\x\out". The drive letter names nothing on the host: the tests
// expect the rest to be used as a path from the root.
std::string dosPath(const std::string& hostPath) {
  std::string path = "D:" + hostPath;
  for (char& character : path) {
    if (character == '/') character = '\\';
  }
  return path;
}

// The file that DOS's create makes of a stored name, as DOSBox and DOSBox-X
// make it (the DOSBox suite compares the two builds on the same names): the
// host makes the same one; the announce line shows the stored name.
struct MadeName {
  const char* rule;
  std::string stored;
  std::string made;
};

// Blanks are dropped before characters are counted: "ABCDEFG X.T" keeps its X as the eighth. The
// row with } and ~ catches upper-casing that merely clears bit 0x20, which would turn them into ]
// and ^.
const MadeName MADE_NAMES[] = {
    {"letters upper-cased", "lower.txt", "LOWER.TXT"},
    {"only ASCII letters upper-cased", "a}b.t~t", "A}B.T~T"},
    {"name part cut to 8", "ABCDEFGHIJKL", "ABCDEFGH"},
    {"name part cut to 8, with extension", "ABCDEFGHIJ.T", "ABCDEFGH.T"},
    {"extension cut to 3", "README.TXTX", "README.TXT"},
    {"nothing in front of the dot", ".PROFILE", ".PRO"},
    {"blank behind the extension", "A.TXT ", "A.TXT"},
    {"blank behind the name part", "A .TXT", "A.TXT"},
    {"blank in front of the extension", "A. TXT", "A.TXT"},
    {"blank inside the name part", "E F.TXT", "EF.TXT"},
    {"blank before the ninth character", "ABCDEFG X.T", "ABCDEFGX.T"},
    {"blank inside the extension", "A.T X", "A.TX"},
    {"dot with no extension", "A.", "A"},
    {"blanks behind the dot", "A.   ", "A"},
    {"blank and dot", "A .", "A"},
    {"wildcards kept", "A*B?.TXT", "A*B?.TXT"},
};

TEST(HostExtraction, MakesTheFileNamesDosMakes) {
  for (const MadeName& row : MADE_NAMES) {
    SCOPED_TRACE(row.rule);
    Sfx sfx(ArchiveBuilder().stored(row.stored, bytesOf("data")).end().bytes());
    ProcessResult result = sfx.run({});
    EXPECT_EQ(result.standardOutput, sfx.start() + announceLine(" Extract", row.stored));
    EXPECT_EQ(result.exitCode, 0);
    // The whole folder is listed, not just the expected name looked up, so that a second file made
    // under the stored name fails the test too.
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(sfx.directory.path())) {
      if (entry.path().filename() != "TEST.EXE") made.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(made, std::vector<std::string>{row.made});
  }
}

// Two stored names that DOS makes into one file: the second meets the first
// and is asked about; the selection still looks at the stored names.
TEST(HostExtraction, NamesMadeAlikeMeetTheQuestion) {
  Sfx sfx(
      ArchiveBuilder().stored("notes.txt", bytesOf("first")).stored("NOTES.TXTSH", bytesOf("second")).end().bytes());
  // Both members are announced, so "*.TXT" selects "NOTES.TXTSH" as well. The n keeps the first
  // member's contents, and the exit code is still 0 because one file was extracted.
  ProcessResult result = sfx.run({"*.TXT"}, "n\n");
  EXPECT_EQ(result.standardOutput, sfx.start() + announceLine(" Extract", "notes.txt") +
                                       announceLine(" Extract", "NOTES.TXTSH") +
                                       "\r\n - file already exists. Overwrite it? (y/N) n\r");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(readFile(sfx.directory.file("NOTES.TXT")), "first");
  EXPECT_FALSE(fileExists(sfx.directory.file("notes.txt")));
}

// The runs share one folder and build on each other, so their order matters: the first leaves
// out/A.DOC behind, which the second must replace.
TEST(HostExtraction, OutputPathIsADosPathWithOrWithoutADrive) {
  Sfx sfx(ArchiveBuilder().stored("A.DOC", bytesOf("a")).stored("B.TXT", bytesOf("b")).end().bytes());
  mkdir(sfx.directory.file("out").c_str(), 0755);
  mkdir(sfx.directory.file("sub").c_str(), 0755);
  mkdir(sfx.directory.file("sub/dir").c_str(), 0755);
  std::string out = dosPath(sfx.directory.file("out"));

  ProcessResult selected = sfx.run({"*.DOC", out});
  EXPECT_EQ(selected.standardOutput, sfx.start() + announceLine(" Extract", "A.DOC"));
  EXPECT_EQ(readFile(sfx.directory.file("out/A.DOC")), "a");
  EXPECT_FALSE(fileExists(sfx.directory.file("out/B.TXT")));

  // The path comes without its drive and with a backslash at its end. Behind an output path
  // "*.DOC" no longer selects: both members are extracted, unlike in the run above, where it stood
  // in front. Without /R the A.DOC of that run would bring up the question.
  ProcessResult everything = sfx.run({out.substr(2) + "\\", "*.DOC", "/R"});
  EXPECT_EQ(everything.standardOutput,
            sfx.start() + announceLine(" Extract", "A.DOC") + announceLine(" Extract", "B.TXT"));
  EXPECT_EQ(readFile(sfx.directory.file("out/B.TXT")), "b");

  ProcessResult relative = sfx.run({"sub\\dir"});
  EXPECT_EQ(relative.exitCode, 0);
  EXPECT_EQ(readFile(sfx.directory.file("sub/dir/A.DOC")), "a");

  // A missing folder is not made. The first member that cannot be created ends the run, so B.TXT
  // is not even announced.
  ProcessResult missing = sfx.run({out + "\\nosuch"});
  EXPECT_EQ(missing.standardOutput, sfx.start() + announceLine(" Extract", "A.DOC") + " - CREATE failed.\a");
  EXPECT_EQ(missing.exitCode, 1);
}

TEST(HostExtraction, HelpAndInvalidSpecifications) {
  Sfx sfx(ArchiveBuilder().stored("A.TXT", bytesOf("a")).end().bytes());
  // Help wins over the /R in front of it, and the archive is not announced.
  for (const char* word : {"/H", "/?", "-h"}) {
    ProcessResult help = sfx.run({"/R", word});
    EXPECT_EQ(help.exitCode, 0) << word;
    EXPECT_NE(
        help.standardOutput.find("Command line options: [filespecs...] [d:\\outpath] [/R][/P][/Q][/T] [/Gpswd]\r\n"),
        std::string::npos);
    EXPECT_EQ(help.standardOutput.find("Archive:"), std::string::npos);
  }
  // An invalid specification is refused before the archive is announced, so only the banner
  // precedes the message. A valid one that matches nothing, as below, gets the archive line first.
  // Both exit with 1, and /Q takes the bell away.
  ProcessResult invalid = sfx.run({"A.TEXT"});
  EXPECT_EQ(invalid.standardOutput, bannerText() + "\r\nInvalid filespec(s)\a");
  EXPECT_EQ(invalid.exitCode, 1);
  ProcessResult quiet = sfx.run({"A.TEXT", "/Q"});
  EXPECT_EQ(quiet.standardOutput, bannerText() + "\r\nInvalid filespec(s)");
  ProcessResult nothing = sfx.run({"NOTHING.*"});
  EXPECT_EQ(nothing.standardOutput, sfx.start() + "\r\nNo matching file(s) found.\a");
  EXPECT_EQ(nothing.exitCode, 1);
}

TEST(HostExtraction, CommandTailOver127BytesIsRefused) {
  Sfx sfx(ArchiveBuilder().end().bytes());
  // The tail counts the blank in front of the word: 127 letters make 128 characters and are
  // refused, 126 make exactly 127 and fit. The refusal goes to standard error with exit code 2,
  // before the banner.
  ProcessResult result = sfx.run({std::string(127, 'A')});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_NE(result.standardError.find("at most 127"), std::string::npos);
  ProcessResult fits = sfx.run({std::string(126, 'A')});
  EXPECT_EQ(fits.exitCode, 1);  // an invalid file specification, read by the program
}

TEST(HostExtraction, LongProgramPathsWork) {
  TemporaryDirectory directory;
  std::string deep = directory.path();
  // Four folders of 40 letters with their slashes and "/LONG.EXE" add 173 characters to the
  // temporary path. That is more than the 127 a command tail may hold, so the program's own path
  // must not count towards it.
  for (int i = 0; i < 4; ++i) {
    deep += "/" + std::string(40, static_cast<char>('a' + i));
    mkdir(deep.c_str(), 0755);
  }
  std::string path = deep + "/LONG.EXE";
  writeFile(path, textOf(selfExtractingFile(ArchiveBuilder().stored("A.TXT", bytesOf("a")).end().bytes(), "LONG.EXE")));
  ProcessResult result = runProcess({buildPath("meldix"), path, "/T"});
  EXPECT_EQ(result.standardOutput,
            bannerText() + "\r\nTesting: " + path + NUL + announceLine(" Extract", "A.TXT") + " - okay");
  EXPECT_EQ(result.exitCode, 0);
}

// Also under a name that DOS makes into the program's own.
TEST(HostExtraction, RefusesToOverwriteItself) {
  // The last name becomes TEST.EXE once its blanks are dropped and its letters upper-cased. With
  // /R no question stands in the way, so the refusal alone keeps the program's file. The skipped
  // member does not count as extracted, hence the second message, but the exit code is 2 and not
  // 1.
  for (const char* name : {"TEST.EXE", "test.exe", "Te st.exe "}) {
    Sfx sfx(ArchiveBuilder().stored(name, bytesOf("evil")).end().bytes());
    ProcessResult result = sfx.run({"/R"});
    EXPECT_EQ(result.standardOutput, sfx.start() + announceLine(" Extract", name) +
                                         " - unsafe file name, skipped\a\r\nNo matching file(s) found.\a");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(readFile(sfx.path), "evil");
  }
}

// A copy of build/meldix with one byte changed at a file offset.
std::string damagedCopy(const TemporaryDirectory& directory, size_t offset) {
  std::string image = readFile(buildPath("meldix"));
  image[offset] = static_cast<char>(image[offset] ^ 0x20);
  std::string path = directory.file("meldix-damaged");
  writeFile(path, image);
  chmod(path.c_str(), 0755);
  return path;
}

// The first place of some bytes; it lies in a loaded read-only segment.
size_t offsetOfBytes(const std::string& image, const std::string& bytes) {
  size_t at = image.find(bytes);
  EXPECT_NE(at, std::string::npos);
  return at;
}

// The file offset of a function, from its address and the loaded segments.
size_t offsetOfFunction(const std::string& image, const std::string& name) {
  ProcessResult symbols = runProcess({"/usr/bin/nm", "--defined-only", buildPath("meldix")});
  // nm prints "ADDRESS TYPE NAME", a line each.
  std::istringstream lines(symbols.standardOutput);
  // Defined symbols have an address, so each line has three words and can be read word by word. T
  // and t are global and local symbols in the code section.
  std::string hexAddress, type, symbol;
  bool found = false;
  while (!found && lines >> hexAddress >> type >> symbol) found = (type == "T" || type == "t") && symbol == name;
  if (!found) {
    ADD_FAILURE() << "no symbol " << name;
    return 0;
  }
  uint64_t address = std::stoull(hexAddress, nullptr, 16);
  Elf64_Ehdr header;
  // The headers are copied out because the string's bytes need not be aligned for these
  // structures.
  std::memcpy(&header, image.data(), sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + header.e_phoff + i * header.e_phentsize, sizeof segment);
    // Bounded by the size in the file, not in memory: what a segment has beyond p_filesz is
    // zero-filled at loading and has no offset. With p_offset 0x1000 and p_vaddr 0x401000, address
    // 0x401230 gives 0x1230, and 8 more is 0x1238.
    if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address < segment.p_vaddr + segment.p_filesz) {
      return segment.p_offset + (address - segment.p_vaddr) + 8;
    }
  }
  ADD_FAILURE() << name << " is not in a loaded segment";
  return 0;
}

// The member is stored and extracts without trouble, so neither the damaged message nor
// decodePacked is needed for the run. The damage can only show because the program checks itself
// first.
TEST(HostSelfTest, CatchesADamagedMessageTableAndCode) {
  Sfx sfx(ArchiveBuilder().stored("A.TXT", bytesOf("a")).end().bytes());
  std::string image = readFile(buildPath("meldix"));
  // The bytes begin with zeros, so the search string below is made with an explicit length of 8;
  // taken as a C string it would be empty.
  const char crcTableStart[] = {0x00, 0x00, char(0xC1), char(0xC0), char(0x81), char(0xC1), 0x40, 0x01};
  struct Damage {
    const char* what;
    size_t offset;
  };
  for (Damage damage : {Damage{"message text", offsetOfBytes(image, "No matching file(s) found.")},
                        Damage{"CRC table", offsetOfBytes(image, std::string(crcTableStart, 8)) + 5},
                        Damage{"code not run at start-up", offsetOfFunction(image, "_Z12decodePackedv")}}) {
    TemporaryDirectory directory;
    std::string damaged = damagedCopy(directory, damage.offset);
    ProcessResult result = runProcess({damaged, sfx.path, "/Q"}, "", directory.path());
    // The bell rings although the run is given /Q, and neither banner nor archive line comes
    // first.
    const std::string before = "\r\nUnpacker has been corrupted!   [", behind = "]\r\n\a";
    const std::string& said = result.standardOutput;
    // The four hex digits differ with the damage, so only their form is checked. The length is
    // compared first: the && then keeps substr from starting past the end of a shorter output,
    // which would throw.
    EXPECT_TRUE(said.size() == before.size() + 4 + behind.size() && said.rfind(before, 0) == 0 &&
                isHexWord(said.substr(before.size(), 4)) && said.substr(before.size() + 4) == behind)
        << damage.what << ": " << said;
    EXPECT_EQ(result.exitCode, 1) << damage.what;
  }
}

}  // namespace
