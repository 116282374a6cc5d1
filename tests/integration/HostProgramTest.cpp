#include <gtest/gtest.h>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

TEST(HostProgram, WithoutArgumentsPrintsUsage) {
  ProcessResult result = runProcess({buildPath("meldix")});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.standardError.find("usage: meldix SFX"), std::string::npos);
  EXPECT_EQ(result.standardOutput, "");
}

TEST(HostProgram, ExtractsStoredMember) {
  TemporaryDirectory directory;
  Bytes data = bytesOf("stored member\r\n");
  writeFile(directory.file("TEST.EXE"), textOf(selfExtractingFile(ArchiveBuilder().stored("A.TXT", data).end().bytes())));
  ProcessResult result = runProcess({buildPath("meldix"), directory.file("TEST.EXE")}, "", directory.path());
  EXPECT_EQ(result.standardOutput, bannerText() + "\r\nArchive:  " + directory.file("TEST.EXE") + std::string(1, '\0') +
                                       announceLine(" Extract", "A.TXT"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(readFile(directory.file("A.TXT")), textOf(data));
}
