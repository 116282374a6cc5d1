// Start-up on the in-memory DOS: versions, the program's own path, the memory plan
// and the container, each failure with its exact transcript.
#include <gtest/gtest.h>

#include "tests/unit/MemoryDosRunSupport.h"

namespace {

Bytes oneStoredMember() { return ArchiveBuilder().stored("A.TXT", bytesOf("abc")).end().bytes(); }

TEST(Startup, DosOneIsRefusedBeforeAnythingIsRead) {
  MemoryDosSetup setup;
  setup.majorVersion = 1;
  MemoryDosResult result = runArchive(oneStoredMember(), " /Q", setup);
  EXPECT_EQ(result.standardOutput, bannerText() + "You must use DOS version 2.0 or higher.\r\n\a");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.readSizes.empty());
}

TEST(Startup, DosTwoOpensTheDistributedNameFromTheCurrentDirectory) {
  MemoryDosSetup setup;
  setup.majorVersion = 2;
  setup.selfNameField = "KIT.EXE";
  setup.files["KIT.EXE"] = selfExtractingFile(oneStoredMember(), "KIT.EXE");
  setup.commandTail = "";
  setup.programPath = "C:\\ELSEWHERE\\KIT.EXE";  // not in the environment before DOS 3.0
  MemoryDosResult result = runOnMemoryDos(setup);
  EXPECT_EQ(result.standardOutput,
            bannerText() + "\r\nArchive:  KIT.EXE" + std::string(1, '\0') + announceLine(" Extract", "A.TXT"));
  EXPECT_EQ(result.exitCode, 0);

  setup.files.erase("KIT.EXE");
  setup.files["RENAMED.EXE"] = selfExtractingFile(oneStoredMember(), "KIT.EXE");
  MemoryDosResult renamed = runOnMemoryDos(setup);
  EXPECT_EQ(renamed.standardOutput, bannerText() + "\r\nUnable to open KIT.EXE" + std::string(1, '\0') + "\a");
  EXPECT_EQ(renamed.exitCode, 1);
}

TEST(Startup, DamagedImageShowsOnlyTheComputedValueAndAlwaysRings) {
  MemoryDosSetup setup;
  setup.corruptImage = true;
  MemoryDosResult result = runArchive(oneStoredMember(), " /Q", setup);
  ASSERT_EQ(result.standardOutput.size(), 42u);
  EXPECT_EQ(result.standardOutput.substr(0, 34), "\r\nUnpacker has been corrupted!   [");
  EXPECT_EQ(result.standardOutput.substr(38), "]\r\n\a");
  EXPECT_EQ(result.exitCode, 1);
}

TEST(MemoryPlan, InputBufferFallsBackInStepsOf1024) {
  for (uint16_t limit : {uint16_t{16384}, uint16_t{16383}, uint16_t{9000}, uint16_t{1024}}) {
    MemoryDosSetup setup;
    setup.inputBufferLimit = limit;
    MemoryDosResult result = runArchive(oneStoredMember(), "", setup);
    EXPECT_EQ(result.inputBufferSize, limit / 1024 * 1024) << limit;
    EXPECT_EQ(result.largestRead, limit / 1024 * 1024) << limit;
    EXPECT_EQ(result.exitCode, 0) << limit;
  }
}

TEST(MemoryPlan, NoRoomForTheSmallestInputBuffer) {
  MemoryDosSetup setup;
  setup.inputBufferLimit = 1023;
  MemoryDosResult result = runArchive(oneStoredMember(), "", setup);
  EXPECT_EQ(result.standardOutput, bannerText() + "Insufficient memory.\a");
  EXPECT_EQ(result.exitCode, 1);
}

TEST(MemoryPlan, OutputBlockShrinksToWhatDosHas) {
  struct Row {
    const char* tail;
    uint16_t largest;
    uint16_t capacity;
  };
  for (Row row : {Row{"", 0xFFFF, 36864}, Row{" /T", 0xFFFF, 65024}, Row{"", 100, 1600}, Row{" /T", 2, 32}}) {
    MemoryDosSetup setup;
    setup.largestBlockParagraphs = row.largest;
    MemoryDosResult result = runArchive(oneStoredMember(), row.tail, setup);
    EXPECT_EQ(result.outputCapacity, row.capacity) << row.tail << " " << row.largest;
    EXPECT_EQ(result.exitCode, 0);
  }
}

TEST(MemoryPlan, OutputBlockBelowTwoParagraphs) {
  MemoryDosSetup setup;
  setup.largestBlockParagraphs = 1;
  MemoryDosResult result = runArchive(oneStoredMember(), "", setup);
  EXPECT_EQ(result.standardOutput, bannerText() + "Not enough memory.\a");
  EXPECT_EQ(result.exitCode, 1);
}

// Memory as DOS has it when the program got the last free memory: its block
// and the free block behind it share what there is. The input buffer is the
// largest one that fits, wherever that leaves the output buffer its two
// paragraphs; where it does not (the block ends right at a step), one step
// down gives DOS 64 paragraphs back, and the run goes on. From the least
// memory that works up to 1400h paragraphs every size works.
TEST(MemoryPlan, EverySizeOfSharedMemoryFromTheLeastThatWorks) {
  constexpr uint16_t MOST = 0x1400;
  for (const char* tail : {"", " /T"}) {
    const uint16_t request = *tail == 0 ? 0x900 : 0xFE0;
    const std::string reference = runArchive(oneStoredMember(), tail).standardOutput;
    uint16_t leastThatWorks = 0;
    for (uint16_t shared = 1; shared <= MOST; ++shared) {
      MemoryDosSetup setup;
      setup.sharedParagraphs = shared;
      MemoryDosResult result = runArchive(oneStoredMember(), tail, setup);
      // The plan before it stepped down: the largest input buffer whose
      // block fits, and what that leaves behind the block.
      uint16_t fitting = 0;
      for (uint16_t size = 1024; size <= 16384 && (size + 256) / 16 <= shared; size += 1024) fitting = size;
      int left = shared - (fitting + 256) / 16 - 1;
      uint16_t size = left >= 2 ? fitting : static_cast<uint16_t>(fitting > 1024 ? fitting - 1024 : 0);
      if (left < 2) left += 64;
      std::string label = std::string(tail) + " shared " + std::to_string(shared);
      if (fitting == 0) {
        EXPECT_EQ(result.standardOutput, bannerText() + "Insufficient memory.\a") << label;
      } else if (size == 0) {
        EXPECT_EQ(result.standardOutput, bannerText() + "Not enough memory.\a") << label;
      } else {
        if (leastThatWorks == 0) leastThatWorks = shared;
        EXPECT_EQ(result.exitCode, 0) << label;
        EXPECT_EQ(result.standardOutput, reference) << label;
        EXPECT_EQ(result.inputBufferSize, size) << label;
        EXPECT_EQ(result.outputCapacity, (left < request ? left : request) * 16) << label;
      }
      if (leastThatWorks != 0) {
        ASSERT_EQ(result.exitCode, 0) << label;
      }
    }
    // 1,024 bytes of input buffer, the block's 256 behind it, the control
    // block and two paragraphs.
    EXPECT_EQ(leastThatWorks, (1024 + 256) / 16 + 1 + 2) << tail;
  }
}

TEST(Container, CannotBeOpened) {
  MemoryDosSetup setup;
  setup.programPath = "C:\\GONE.EXE";
  MemoryDosResult result = runOnMemoryDos(setup);
  EXPECT_EQ(result.standardOutput, bannerText() + "\r\nUnable to open C:\\GONE.EXE" + std::string(1, '\0') + "\a");
  EXPECT_EQ(result.exitCode, 1);
}

TEST(Container, ReadErrorNamesThePath) {
  MemoryDosSetup setup;
  setup.faultKind = FaultKind::ERROR;
  setup.faultCall = DosCall::READ;
  setup.faultIndex = 1;  // the first archive read, after the signature
  MemoryDosResult result = runArchive(oneStoredMember(), " /Q", setup);
  EXPECT_EQ(result.standardOutput,
            memoryDosRunStart() + "\r\nI/O error reading from " + TEST_PROGRAM_PATH + std::string(1, '\0'));
  EXPECT_EQ(result.exitCode, 1);
}

// The program's path has storage of its own, so a path longer than the
// 76-byte self-name field is kept whole (on DOS up to 127 characters, the
// longest DOS makes; on a host up to SELF_PATH_CAPACITY - 1). A file of the
// distributed name in the current folder, a decoy, is never opened in its
// place; a path longer than the storage ends the run as an open that fails,
// naming as much of it as fits, before anything is read.
TEST(Container, LongProgramPathIsKeptWholeOrEndsTheRun) {
  const Bytes decoy =
      selfExtractingFile(ArchiveBuilder().stored("DECOY.TXT", bytesOf("not me")).end().bytes(), "KIT.EXE");
  for (size_t length : {size_t{75}, size_t{76}, size_t{79}, size_t{127}, size_t{131}, size_t{SELF_PATH_CAPACITY - 1},
                        size_t{SELF_PATH_CAPACITY}, size_t{SELF_PATH_CAPACITY + 40}}) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    std::string path = "C:\\" + std::string(length - 11, 'D') + "\\KIT.EXE";
    ASSERT_EQ(path.size(), length);
    MemoryDosSetup setup;
    setup.programPath = path;
    setup.selfNameField = "KIT.EXE";
    setup.files["KIT.EXE"] = decoy;
    setup.files[path] = selfExtractingFile(oneStoredMember(), "KIT.EXE");
    setup.commandTail = " /T";
    MemoryDosResult result = runOnMemoryDos(setup);
    if (length < SELF_PATH_CAPACITY) {
      EXPECT_EQ(result.standardOutput, bannerText() + "\r\nTesting: " + path + std::string(1, '\0') +
                                           announceLine(" Extract", "A.TXT") + " - okay");
      EXPECT_EQ(result.exitCode, 0);
    } else {
      EXPECT_EQ(result.standardOutput, bannerText() + "\r\nUnable to open " + path.substr(0, SELF_PATH_CAPACITY - 1) +
                                           std::string(1, '\0') + "\a");
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_TRUE(result.readSizes.empty());
    }
  }
}

}  // namespace
