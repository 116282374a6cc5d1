/*
 * Runs two small archives through the program on the in-memory DOS: an end marker alone must end
 * with the no-match message and exit code 1, a stored member must come out byte for byte.
 */
#include <gtest/gtest.h>

#include "tests/unit/MemoryDosRunSupport.h"

TEST(ArchiveWalk, EndMarkerAloneFindsNothing) {
  MemoryDosResult result = runArchive(ArchiveBuilder().end().bytes());
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + "\r\nNo matching file(s) found.\a");
  EXPECT_EQ(result.exitCode, 1);
}

TEST(ArchiveWalk, StoredMemberIsExtracted) {
  Bytes data = bytesOf("hello, world\r\n");
  MemoryDosResult result = runArchive(ArchiveBuilder().stored("HELLO.TXT", data).end().bytes());
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(" Extract", "HELLO.TXT"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.files["HELLO.TXT"], data);
}
