/*
 * Runs the built meldix program as a child process and checks its exit code, its two output
 * streams and the files it leaves. The cases separate the program's own options from the words it
 * hands on to the self-extracting file.
 */
#include <gtest/gtest.h>

#include "platform/stubs/StubImage.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

// A missing file name is an error: usage goes to standard error with code 2, whereas --help prints
// to standard output with code 0.
TEST(HostProgram, WithoutArgumentsPrintsUsage) {
  ProcessResult result = runProcess({buildPath("meldix")});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.standardError.find("usage: meldix SFX"), std::string::npos);
  EXPECT_EQ(result.standardOutput, "");
}

TEST(HostProgram, ExtractsStoredMember) {
  TemporaryDirectory directory;
  Bytes data = bytesOf("stored member\r\n");
  writeFile(directory.file("TEST.EXE"),
            textOf(selfExtractingFile(ArchiveBuilder().stored("A.TXT", data).end().bytes())));
  // The last argument is the working directory, into which the member is extracted.
  ProcessResult result = runProcess({buildPath("meldix"), directory.file("TEST.EXE")}, "", directory.path());
  EXPECT_EQ(result.standardOutput, bannerText() + "\r\nArchive:  " + directory.file("TEST.EXE") + std::string(1, '\0') +
                                       announceLine(" Extract", "A.TXT"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(readFile(directory.file("A.TXT")), textOf(data));
}

TEST(HostProgram, HelpAndVersionOnlyAsTheSoleArgument) {
  ProcessResult help = runProcess({buildPath("meldix"), "--help"});
  EXPECT_EQ(help.exitCode, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(help.standardOutput.rfind("Usage: meldix SFX [WORD...]\n", 0), 0u);
  ProcessResult version = runProcess({buildPath("meldix"), "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.standardOutput, "meldix (MELDIX) 1.0.0\n" + stubVersionLines());
  std::string page = readFile(std::string(MELDIX_SOURCE_DIR) + "/man/meldix.1");
  // The manual page's source writes each hyphen as \-, hence the doubled backslashes here.
  EXPECT_NE(page.find("\\-\\-help"), std::string::npos);
  EXPECT_NE(page.find("\\-\\-version"), std::string::npos);
  // Anywhere else the words belong to the self-extracting file.
  TemporaryDirectory directory;
  // An archive holding just its end marker is enough, as the help screen is all that is looked
  // for.
  writeFile(directory.file("T.EXE"), textOf(selfExtractingFile(ArchiveBuilder().end().bytes(), "T.EXE")));
  ProcessResult passed = runProcess({buildPath("meldix"), directory.file("T.EXE"), "--help"});
  EXPECT_NE(passed.standardOutput.find("Command line options:"), std::string::npos);
}
