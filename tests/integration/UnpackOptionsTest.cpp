// The options meldix-unpack shares with the peers' extractors: exclusion,
// names alone, case-sensitive matching, names from a file, standard input
// as FILE, the time of writing, and update and freshen by the files' times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

namespace fs = std::filesystem;

// One run and its expected outcome. The names in `extracted` are compared as a whole vector with
// what `namesIn` returns, so their order counts, and a missing or an extra file fails the row.
struct SelectionCase {
  std::vector<std::string> words;  // before FILE, or around it where FILE is given
  int exitCode;
  std::vector<std::string> extracted;
};

// googletest builds a new fixture for each test, so a file one test adds, such as `names` or
// `L.EXE`, is not there for the next.
class UnpackOptions : public testing::Test {
 protected:
  void SetUp() override {
    ArchiveBuilder builder;
    builder.stored("A.TXT", bytesOf("new a")).stored("B.DAT", bytesOf("new b")).stored("C.TXT", bytesOf("new c"));
    sfx_ = textOf(selfExtractingFile(builder.end().bytes(), "K.EXE"));
    writeFile(directory_.file("K.EXE"), sfx_);
  }
  // The runs take the temporary directory as their working directory, so the tests can say `K.EXE`
  // and `OUT` without a path. `words` is a copy, as the program's path is put in front of it.
  ProcessResult unpack(std::vector<std::string> words, const std::string& input = "") {
    words.insert(words.begin(), buildPath("meldix-unpack"));
    return runProcess(words, input, directory_.path());
  }
  std::string out() const { return directory_.file("OUT"); }
  // `remove_all` accepts a folder that isn't there yet, so this also serves as the first call. The
  // empty folder is made again so that `namesIn` has something to read when a run extracts
  // nothing.
  void freshOut() {
    fs::remove_all(out());
    fs::create_directory(out());
  }
  TemporaryDirectory directory_;
  std::string sfx_;
};

TEST_F(UnpackOptions, SelectExcludeAndMatchCase) {
  // CR LF, a blank line and a plain LF in one list: the rows that use it end with 0, so the CR is
  // no part of the name and the blank line doesn't count as a name without a match.
  writeFile(directory_.file("names"), "a.txt\r\n\nB.DAT\n");
  // A name that matches no member gives 1 even if others matched: `A.TXT c.txt` under `-C` still
  // extracts A.TXT. An exclusion that matches nothing stays 0. Names from the list and from the
  // command line add up before exclusion: a.txt, B.DAT and c.txt less `b*` leave A.TXT and C.TXT.
  const SelectionCase CASES[] = {
      {{"-x", "*.DAT", "K.EXE"}, 0, {"A.TXT", "C.TXT"}},
      {{"--exclude=a.txt", "-x", "c*", "K.EXE"}, 0, {"B.DAT"}},
      {{"-x", "*", "K.EXE"}, 0, {}},
      {{"-C", "K.EXE", "a.txt"}, 1, {}},
      {{"-C", "K.EXE", "A.TXT", "c.txt"}, 1, {"A.TXT"}},
      {{"--case-sensitive", "-x", "a.txt", "K.EXE"}, 0, {"A.TXT", "B.DAT", "C.TXT"}},
      {{"-T", "names", "K.EXE"}, 0, {"A.TXT", "B.DAT"}},
      {{"--names-from=names", "-x", "b*", "K.EXE", "c.txt"}, 0, {"A.TXT", "C.TXT"}},
  };
  for (const SelectionCase& row : CASES) {
    freshOut();
    std::vector<std::string> words = {"-q", "-d", "OUT"};
    words.insert(words.end(), row.words.begin(), row.words.end());
    ProcessResult run = unpack(words);
    std::string shown = testing::PrintToString(row.words);
    EXPECT_EQ(run.exitCode, row.exitCode) << shown << run.standardError;
    EXPECT_EQ(namesIn(out()), row.extracted) << shown;
  }
  EXPECT_EQ(unpack({"-C", "K.EXE", "a.txt"}).standardError, "meldix-unpack: a.txt: no member matches\n");
  // A list that can't be read is 2, apart from the 1 for a name without a match.
  EXPECT_EQ(unpack({"-T", "missing", "K.EXE"}).exitCode, 2);
}

TEST_F(UnpackOptions, NamesAloneAndStandardInput) {
  ProcessResult names = unpack({"-1", "K.EXE"});
  EXPECT_EQ(names.exitCode, 0) << names.standardError;
  EXPECT_EQ(names.standardOutput, "A.TXT\nB.DAT\nC.TXT\n");
  ProcessResult piped = unpack({"--names-only", "-", "*.TXT"}, sfx_);
  EXPECT_EQ(piped.exitCode, 0) << piped.standardError;
  EXPECT_EQ(piped.standardOutput, "A.TXT\nC.TXT\n");
  freshOut();
  ProcessResult extracted = unpack({"-q", "-d", "OUT", "-"}, sfx_);
  EXPECT_EQ(extracted.exitCode, 0) << extracted.standardError;
  EXPECT_EQ(namesIn(out()), (std::vector<std::string>{"A.TXT", "B.DAT", "C.TXT"}));
}

// A quoted pattern as FILE stands for every file it matches, as unzip has it.
TEST_F(UnpackOptions, APatternAsFileTakesSeveralFiles) {
  ArchiveBuilder second;
  second.stored("D.TXT", bytesOf("new d"));
  writeFile(directory_.file("L.EXE"), textOf(selfExtractingFile(second.end().bytes(), "L.EXE")));
  ProcessResult names = unpack({"-1", "?.EXE"});
  EXPECT_EQ(names.exitCode, 0) << names.standardError;
  // With several files, each one's names stand under a heading with the file's name; the single
  // K.EXE above is listed without one.
  EXPECT_EQ(names.standardOutput, "K.EXE:\nA.TXT\nB.DAT\nC.TXT\nL.EXE:\nD.TXT\n");
  freshOut();
  // The member pattern applies to every file matched: A.TXT and C.TXT come from K.EXE, D.TXT from
  // L.EXE, and B.DAT stays out.
  ProcessResult both = unpack({"-q", "-d", "OUT", "*.EXE", "?.TXT"});
  EXPECT_EQ(both.exitCode, 0) << both.standardError;
  EXPECT_EQ(namesIn(out()), (std::vector<std::string>{"A.TXT", "C.TXT", "D.TXT"}));
  EXPECT_EQ(unpack({"-1", "none*.EXE"}).exitCode, 2);
}

TEST_F(UnpackOptions, LeaveTimesGivesTheTimeOfWriting) {
  freshOut();
  ASSERT_EQ(unpack({"-q", "-d", "OUT", "K.EXE", "A.TXT"}).exitCode, 0);
  freshOut();
  time_t before = time(nullptr);
  ASSERT_EQ(unpack({"-q", "-m", "-d", "OUT", "K.EXE", "A.TXT"}).exitCode, 0);
  struct stat status;
  ASSERT_EQ(stat((out() + "/A.TXT").c_str(), &status), 0);
  // The two seconds leave room for a file system that keeps times more coarsely than the clock.
  EXPECT_GE(status.st_mtime, before - 2);
  freshOut();
  ASSERT_EQ(unpack({"-q", "-d", "OUT", "K.EXE", "A.TXT"}).exitCode, 0);
  ASSERT_EQ(stat((out() + "/A.TXT").c_str(), &status), 0);
  // Without `-m` the file carries the member's own time, compared as local time so that the result
  // doesn't depend on the machine's zone.
  EXPECT_EQ(status.st_mtime, localTime(2024, 6, 15, 13, 45, 20));
}

// Where `withA` equals `stored`, the member must be left alone, and the test then also expects no
// note about a conversion.
struct TextCase {
  const char* name;
  std::string stored;
  std::string withA;  // what -a makes of it
};

// Text is judged by its content, as there is no flag for it: no NUL, and
// CR LF line ends throughout.
TEST_F(UnpackOptions, TextMembersGetHostLineEnds) {
  // One bare LF leaves all of MIXED.TXT as it was, while a bare CR neither prevents the conversion
  // nor is changed. ZERO.DAT gives its length, 11, because a string made from the literal alone
  // would end at the NUL.
  const TextCase CASES[] = {
      {"DOS.TXT", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"LAST.TXT", "one\r\ntwo", "one\ntwo"},
      {"UNIX.TXT", "one\ntwo\n", "one\ntwo\n"},
      {"MIXED.TXT", "one\r\ntwo\n", "one\r\ntwo\n"},
      {"ZERO.DAT", std::string("one\r\n\0two\r\n", 11), std::string("one\r\n\0two\r\n", 11)},
      {"NOEND.TXT", "one line", "one line"},
      {"LONECR.TXT", "one\rtwo\r\n", "one\rtwo\n"},
  };
  ArchiveBuilder builder;
  for (const TextCase& row : CASES) builder.stored(row.name, bytesOf(row.stored));
  writeFile(directory_.file("T.EXE"), textOf(selfExtractingFile(builder.end().bytes(), "T.EXE")));
  // The run without `--text` shows that the same members otherwise come out byte for byte.
  for (bool convert : {false, true}) {
    freshOut();
    std::vector<std::string> words = {"-d", "OUT", "T.EXE"};
    if (convert) words.insert(words.begin(), "--text");
    ProcessResult run = unpack(words);
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    for (const TextCase& row : CASES) {
      EXPECT_EQ(readFile(out() + "/" + row.name), convert ? row.withA : row.stored) << row.name << convert;
      bool said =
          run.standardError.find(std::string(row.name) + ": extracted (text, CR LF made LF)\n") != std::string::npos;
      // The note appears just when bytes change: UNIX.TXT and NOEND.TXT are text too, but have no
      // CR LF to convert.
      EXPECT_EQ(said, convert && row.withA != row.stored) << row.name;
    }
  }
}

struct RefreshCase {
  const char* option;
  std::vector<std::pair<std::string, std::string>> files;
};

// A.TXT is older than its member, B.DAT newer, C.TXT missing.
TEST_F(UnpackOptions, UpdateAndFreshenGoByTheFilesTimes) {
  // The two options differ only in C.TXT: update writes a missing file, freshen doesn't.
  const RefreshCase CASES[] = {
      {"-u", {{"A.TXT", "new a"}, {"B.DAT", "newer b"}, {"C.TXT", "new c"}}},
      {"--update", {{"A.TXT", "new a"}, {"B.DAT", "newer b"}, {"C.TXT", "new c"}}},
      {"-f", {{"A.TXT", "new a"}, {"B.DAT", "newer b"}}},
      {"--freshen", {{"A.TXT", "new a"}, {"B.DAT", "newer b"}}},
  };
  for (const RefreshCase& row : CASES) {
    freshOut();
    writeFile(out() + "/A.TXT", "older a");
    writeFile(out() + "/B.DAT", "newer b");
    // Set after the writing, which would otherwise leave A.TXT with the present time, as it does
    // B.DAT.
    struct utimbuf old = {localTime(2001, 1, 1, 0, 0, 0), localTime(2001, 1, 1, 0, 0, 0)};
    utime((out() + "/A.TXT").c_str(), &old);
    ProcessResult run = unpack({row.option, "-d", "OUT", "K.EXE"});
    EXPECT_EQ(run.exitCode, 0) << row.option << run.standardError;
    EXPECT_NE(run.standardError.find("meldix-unpack: B.DAT: OUT/B.DAT is not older than the member; kept\n"),
              std::string::npos)
        << run.standardError;
    // Contents are compared along with names, since only they tell a kept `newer b` from the
    // member's `new b`.
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string& name : namesIn(out())) found.emplace_back(name, readFile(out() + "/" + name));
    EXPECT_EQ(found, row.files) << row.option;
  }
  // Update can't be combined with `-o` or with freshen; either pair ends with 2.
  EXPECT_EQ(unpack({"-u", "-o", "K.EXE"}).exitCode, 2);
  EXPECT_EQ(unpack({"-u", "-f", "K.EXE"}).exitCode, 2);
}

}  // namespace
