#include <gtest/gtest.h>

#include "tests/unit/FakeRunSupport.h"

TEST(ArchiveWalk, EndMarkerAloneFindsNothing) {
  FakeResult result = runArchive(ArchiveBuilder().end().bytes());
  EXPECT_EQ(result.standardOutput, fakeRunStart() + "\r\nNo matching file(s) found.\a");
  EXPECT_EQ(result.exitCode, 1);
}

TEST(ArchiveWalk, StoredMemberIsExtracted) {
  Bytes data = bytesOf("hello, world\r\n");
  FakeResult result = runArchive(ArchiveBuilder().stored("HELLO.TXT", data).end().bytes());
  EXPECT_EQ(result.standardOutput, fakeRunStart() + announceLine(" Extract", "HELLO.TXT"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.files["HELLO.TXT"], data);
}
