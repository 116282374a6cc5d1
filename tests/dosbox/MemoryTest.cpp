// The memory plan of each DOS stub on DOS. LOWMEM.COM starts the stub with
// exactly the free memory given, from which DOS takes the environment copy
// and the program's block; the stub then shrinks its block to its input
// buffer and takes the output buffer from what that frees.
//
// The input buffer steps by 1 KB every 64 paragraphs of memory. Right at a
// step the shrink frees less than 2 paragraphs and the run ends with "Not
// enough memory."; a few paragraphs more and it runs with an output buffer of
// 32 bytes. Below the MZ header's minimum allocation DOS refuses to load it.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/dosbox/DosboxHarness.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

constexpr int DOS_REFUSED = 250;  // LOWMEM.COM's exit code when EXEC fails
// From the least the header allows on: the environment copy takes a few dozen
// paragraphs (DOSBox-X's longer one 73), and at least two steps of the input
// buffer must follow.
constexpr size_t SCAN_WINDOW = 256;
constexpr size_t PARAGRAPHS_PER_STEP = 64;
// The big runs: four steps of the input buffer above the end of the first
// run of short memory in the scan, and a few paragraphs more for a small
// output buffer. Counted from the scan's own steps, not from the least that
// loads: DOS loads by the header's 512-byte pages, so that least moves
// against the steps as the stub grows.
constexpr size_t BIG_RUN_ABOVE_A_STEP = 4 * PARAGRAPHS_PER_STEP + 7;

std::string hexWord(size_t value) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%zX", value);
  return digits;
}

// The paragraphs DOS must find for the program's block at the least: PSP,
// load image and the header's minimum allocation.
size_t minimumBlock(StubCpu cpu) {
  StubLayout stub = realStub(cpu);
  size_t minimumAllocation = stub.file[10] | stub.file[11] << 8;
  return 16 + (stub.imageLength + 15) / 16 + minimumAllocation;
}

const std::map<std::string, Bytes>& bigFiles() {
  static const std::map<std::string, Bytes> FILES = {{"LONG.TXT", sampleText(70000, 11)},
                                                     {"RUNS.BIN", sampleBinary(30000, 12)}};
  return FILES;
}

struct MemoryRuns {
  const DosTarget target;
  Bytes lowMemory = bytesOf(readFile(MELDIX_LOWMEM_COM));
  Bytes small = selfExtractingFile(ArchiveBuilder()
                                       .stored("A.TXT", bytesOf("first\r\n"))
                                       .member(3, "B.DAT", bytesOf("b\x90\x05"), bytesOf("bbbbb"))
                                       .end()
                                       .bytes(),
                                   "T.EXE", target.stub());
  Bytes big;
  std::string bigMethod;

  size_t base = minimumBlock(target.cpu);
  std::vector<DosCase> scanCases;
  std::vector<DosOutcome> scanRuns;
  size_t firstLoaded = 0;  // index of the least memory with which DOS loads the stub
  std::vector<DosCase> bigCases;
  std::vector<DosOutcome> bigRuns;

  DosCase withMemory(const std::string& label, const Bytes& sfx, size_t paragraphs,
                     const std::vector<std::string>& words = {}) {
    DosCase dosCase;
    dosCase.label = label + "_" + hexWord(paragraphs);
    dosCase.program = sfx;
    dosCase.words = words;
    dosCase.files["LOWMEM.COM"] = lowMemory;
    dosCase.launcher = {"LOWMEM.COM", hexWord(paragraphs)};
    return dosCase;
  }

  explicit MemoryRuns(const DosTarget& target_) : target(target_) {
    const Emulator& emulator = *target.emulator;
    std::string error;
    for (const char* method : {"8", "3"}) {
      if (packWithMeldixPack({target.cpuOption(), "-m", method}, bigFiles(), big, error)) {
        bigMethod = method;
        break;
      }
    }
    for (size_t i = 0; i < SCAN_WINDOW; ++i) scanCases.push_back(withMemory("scan", small, base + i));
    scanRuns = runInEmulator(emulator, scanCases, target.session());
    while (firstLoaded < scanRuns.size() && scanRuns[firstLoaded].exitCode == DOS_REFUSED) ++firstLoaded;
    size_t stepEnd = firstLoaded;
    while (stepEnd + 1 < scanRuns.size() && !(shortOfMemory(stepEnd) && !shortOfMemory(stepEnd + 1))) ++stepEnd;
    if (stepEnd + 1 >= scanRuns.size() || bigMethod.empty()) return;
    size_t paragraphs = base + stepEnd + BIG_RUN_ABOVE_A_STEP;
    bigCases.push_back(withMemory("big", big, paragraphs));
    bigCases.push_back(withMemory("big_test", big, paragraphs, {"/T"}));
    bigRuns = runInEmulator(emulator, bigCases, target.session());
  }

  bool shortOfMemory(size_t index) const {
    return scanRuns[index].standardOutput == bannerText() + "Not enough memory.\a";
  }
};

// One pair of sessions per emulator and stub, made when its first test runs.
class DosboxMemory : public ::testing::TestWithParam<DosTarget> {
 protected:
  void SetUp() override {
    const DosTarget& target = GetParam();
    if (!target.unavailableReason().empty()) GTEST_SKIP() << target.unavailableReason();
    static std::map<std::string, MemoryRuns*> made;
    MemoryRuns*& mine = made[target.name()];
    if (mine == nullptr) mine = new MemoryRuns(target);
    runs = mine;
  }

  MemoryRuns* runs = nullptr;

  static void expectSameAsHost(const DosCase& dosCase, const DosOutcome& dos) {
    const DosOutcome host = runOnHost(dosCase);
    EXPECT_EQ(dos.standardOutput, host.standardOutput) << dosCase.label;
    EXPECT_EQ(dos.exitCode, host.exitCode) << dosCase.label;
    EXPECT_EQ(dos.files, host.files) << dosCase.label;
  }
};

TEST_P(DosboxMemory, DosLoadsTheStubOnlyWithItsMinimumAllocation) {
  std::string exitCodes;
  for (const DosOutcome& dos : runs->scanRuns) exitCodes += " " + std::to_string(dos.exitCode);
  ASSERT_GT(runs->firstLoaded, 0u) << "DOS loaded the stub with no room for its environment";
  ASSERT_LT(runs->firstLoaded + 2 * PARAGRAPHS_PER_STEP, runs->scanRuns.size()) << "exit codes:" << exitCodes;
  for (size_t i = 0; i < runs->scanRuns.size(); ++i) {
    const DosOutcome& dos = runs->scanRuns[i];
    ASSERT_TRUE(dos.ran) << runs->scanCases[i].label;
    if (i < runs->firstLoaded) {
      EXPECT_EQ(dos.standardOutput, "") << runs->scanCases[i].label;
      EXPECT_TRUE(dos.files.empty()) << runs->scanCases[i].label;
    } else {
      EXPECT_NE(dos.exitCode, DOS_REFUSED) << runs->scanCases[i].label << "; exit codes:" << exitCodes;
    }
  }
}

// Reaching exactly to a step, 1 or 2 paragraphs beyond it, the block freed
// behind the input buffer has no, 0 or 1 paragraph; with 3 beyond, the run
// goes on with a 32-byte output buffer.
TEST_P(DosboxMemory, NotEnoughMemoryRightWhereTheInputBufferSteps) {
  std::vector<size_t> shortRuns;
  for (size_t i = runs->firstLoaded; i < runs->scanRuns.size(); ++i) {
    const DosOutcome& dos = runs->scanRuns[i];
    if (runs->shortOfMemory(i)) {
      EXPECT_EQ(dos.exitCode, 1) << runs->scanCases[i].label;
      EXPECT_TRUE(dos.files.empty()) << runs->scanCases[i].label;
      shortRuns.push_back(i);
    } else {
      expectSameAsHost(runs->scanCases[i], dos);
      EXPECT_EQ(dos.exitCode, 0) << runs->scanCases[i].label;
    }
  }
  // Group the runs that were short of memory: each group is 3 runs in a row,
  // one step after the other. The first may be cut by the least memory DOS
  // loads the stub with, the last by the end of the window, so the groups are
  // lined up by their last runs.
  std::vector<std::vector<size_t>> groups;
  for (size_t index : shortRuns) {
    if (groups.empty() || index != groups.back().back() + 1) groups.push_back({});
    groups.back().push_back(index);
  }
  ASSERT_GE(groups.size(), 1u);
  for (size_t i = 0; i < groups.size(); ++i) {
    bool cutByTheWindow = groups[i].back() + 1 == runs->scanRuns.size();
    bool cutByTheLoad = groups[i].front() == runs->firstLoaded;
    if (cutByTheWindow || cutByTheLoad) {
      EXPECT_LE(groups[i].size(), 3u) << runs->scanCases[groups[i][0]].label;
    } else {
      EXPECT_EQ(groups[i].size(), 3u) << runs->scanCases[groups[i][0]].label;
    }
    if (i > 0 && !cutByTheWindow) {
      EXPECT_EQ(groups[i].back() - groups[i - 1].back(), PARAGRAPHS_PER_STEP) << runs->scanCases[groups[i][0]].label;
    }
  }
}

TEST_P(DosboxMemory, SmallBuffersExtractByteForByte) {
  ASSERT_FALSE(runs->bigMethod.empty());
  ASSERT_EQ(runs->bigRuns.size(), 2u);
  for (size_t i = 0; i < runs->bigRuns.size(); ++i) {
    const DosOutcome& dos = runs->bigRuns[i];
    ASSERT_TRUE(dos.ran) << runs->bigCases[i].label;
    EXPECT_EQ(dos.exitCode, 0) << runs->bigCases[i].label << ": " << dos.standardOutput;
    expectSameAsHost(runs->bigCases[i], dos);
  }
  EXPECT_EQ(runs->bigRuns[0].files, bigFiles()) << "method " << runs->bigMethod;
}

MELDIX_ON_EVERY_DOS_TARGET(DosboxMemory);

}  // namespace
