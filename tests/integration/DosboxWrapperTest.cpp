// meldix-dosbox on what it cannot run, and on a run that does not end: it
// says what is wrong before DOSBox starts, and after a timeout it shows what
// the program wrote and says that it timed out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

namespace fs = std::filesystem;

bool haveDosbox() { return runProcess({"/bin/sh", "-c", "command -v dosbox"}).exitCode == 0; }

struct RefusedCase {
  const char* name;
  const char* message;  // behind "meldix-dosbox: NAME: "
};

TEST(DosboxWrapper, RefusesWhatItCannotRunAtOnce) {
  if (!haveDosbox()) GTEST_SKIP() << "dosbox is not installed (scripts/setup installs it)";
  TemporaryDirectory directory;
  fs::create_directory(directory.file("FOLDER.EXE"));
  writeFile(directory.file("TEXT.EXE"), "hello, this is no program\n");
  writeFile(directory.file("EMPTY.EXE"), "");
  const RefusedCase CASES[] = {
      {"MISSING.EXE", "cannot be read (No such file or directory)"},
      {"FOLDER.EXE", "is a folder, not a program"},
      {"TEXT.EXE", "is not a DOS program (it does not begin with an MZ header)"},
      {"EMPTY.EXE", "is not a DOS program (it does not begin with an MZ header)"},
  };
  for (const RefusedCase& refused : CASES) {
    ProcessResult run = runProcess({buildPath("meldix-dosbox"), refused.name}, "", directory.path());
    EXPECT_EQ(run.exitCode, 2) << refused.name;
    EXPECT_EQ(run.standardError, std::string("meldix-dosbox: ") + refused.name + ": " + refused.message + "\n");
    EXPECT_EQ(run.standardOutput, "") << refused.name;
  }
}

// A file its user may not read: as root the run drops to nobody.
TEST(DosboxWrapper, SaysWhyAFileCannotBeRead) {
  if (!haveDosbox()) GTEST_SKIP() << "dosbox is not installed (scripts/setup installs it)";
  TemporaryDirectory directory;
  writeFile(directory.file("LOCKED.EXE"), textOf(selfExtractingFile(ArchiveBuilder().end().bytes(), "LOCKED.EXE")));
  chmod(directory.file("LOCKED.EXE").c_str(), 0);
  std::vector<std::string> words = {buildPath("meldix-dosbox"), "LOCKED.EXE"};
  if (geteuid() == 0) {
    if (runProcess({"/bin/sh", "-c", "command -v setpriv"}).exitCode != 0) GTEST_SKIP() << "no setpriv to drop root";
    chmod(directory.path().c_str(), 0755);
    words.insert(words.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  ProcessResult run = runProcess(words, "", directory.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.standardError, "meldix-dosbox: LOCKED.EXE: cannot be read (Permission denied)\n");
}

// The program asks about an existing file and waits for a keyboard that is
// not there: the question shows, and the run is said to have timed out.
TEST(DosboxWrapper, ATimeoutShowsTheOutputSoFarAndSaysSo) {
  if (!haveDosbox()) GTEST_SKIP() << "dosbox is not installed (scripts/setup installs it)";
  if (testStub().isPlaceholder) GTEST_SKIP() << "this build carries the placeholder stub, which asks nothing on DOS";
  TemporaryDirectory directory;
  ArchiveBuilder builder;
  builder.stored("A.TXT", bytesOf("new"));
  writeFile(directory.file("ASK.EXE"), textOf(selfExtractingFile(builder.end().bytes(), "ASK.EXE")));
  writeFile(directory.file("A.TXT"), "old");
  ProcessResult run = runProcess({"/usr/bin/env", "MELDIX_DOSBOX_SECONDS=5", buildPath("meldix-dosbox"), "ASK.EXE"}, "",
                                 directory.path());
  EXPECT_EQ(run.exitCode, 124);
  EXPECT_NE(run.standardOutput.find("A.TXT"), std::string::npos) << run.standardOutput;
  EXPECT_NE(run.standardOutput.find("Overwrite it? (y/N) "), std::string::npos) << run.standardOutput;
  EXPECT_EQ(run.standardError,
            "\nmeldix-dosbox: timed out after 5 seconds, the program still running (waiting for an answer from the "
            "keyboard? /R replaces without asking)\n");
  EXPECT_EQ(run.standardError.find("Killed"), std::string::npos);
  EXPECT_EQ(readFile(directory.file("A.TXT")), "old");
}

}  // namespace
