// The memory plan of each DOS stub on DOS. LOWMEM.COM starts the stub with
// exactly the free memory given, from which DOS takes the environment copy
// and the program's block; the stub then shrinks its block to its input
// buffer and takes the output buffer from what that frees.
//
// The input buffer steps by 1 KB every 64 paragraphs of memory. Right at a
// step the largest input buffer that fits leaves less than 2 paragraphs
// behind the block; the stub then takes the next smaller one, and the run
// goes on with a large output buffer. Below the MZ header's minimum
// allocation DOS refuses to load it. The sweep runs every paragraph count
// from that least up to 1400h in one session.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "tests/dosbox/DosboxHarness.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

constexpr int DOS_REFUSED = 250;  // LOWMEM.COM's exit code when EXEC fails
// The sweep's end: every count from the least the header allows up to here.
constexpr size_t SWEEP_END = 0x1400;
constexpr size_t PARAGRAPHS_PER_STEP = 64;
// The sweep's counts, some 1,400 to 1,700 of them, go to sessions of this
// many, two side by side: a run takes DOSBox-X about a fifteenth of a
// second of a processor. The scan tests its members (/T) and writes no file.
constexpr size_t CASES_PER_SESSION = 250;
constexpr size_t SESSIONS_AT_ONCE = 2;
// The big runs: four steps of the input buffer above the least memory that
// works (where the output buffer gets its 2 paragraphs), so a 5 KB input
// buffer and an output buffer of a few paragraphs.
constexpr size_t BIG_RUN_ABOVE_THE_LEAST = 4 * PARAGRAPHS_PER_STEP + 4;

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

// The cases in sessions of CASES_PER_SESSION, SESSIONS_AT_ONCE of them at a
// time; the outcomes in the order of the cases.
std::vector<DosOutcome> runInSessions(const DosTarget& target, const std::vector<DosCase>& cases) {
  std::vector<DosOutcome> outcomes;
  for (size_t first = 0; first < cases.size(); first += CASES_PER_SESSION * SESSIONS_AT_ONCE) {
    std::vector<std::future<std::vector<DosOutcome>>> sessions;
    for (size_t start = first; start < std::min(first + CASES_PER_SESSION * SESSIONS_AT_ONCE, cases.size());
         start += CASES_PER_SESSION) {
      std::vector<DosCase> part(
          cases.begin() + static_cast<std::ptrdiff_t>(start),
          cases.begin() + static_cast<std::ptrdiff_t>(std::min(start + CASES_PER_SESSION, cases.size())));
      sessions.push_back(std::async(
          std::launch::async, [&target, part] { return runInEmulator(*target.emulator, part, target.session()); }));
    }
    for (auto& session : sessions) {
      std::vector<DosOutcome> part = session.get();
      outcomes.insert(outcomes.end(), part.begin(), part.end());
    }
  }
  return outcomes;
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
  DosOutcome hostSmall;     // every scan run that works shows what the host build shows
  size_t firstLoaded = 0;   // index of the least memory with which DOS loads the stub
  size_t firstWorking = 0;  // index of the least memory with which the run works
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
    for (size_t paragraphs = base; paragraphs <= SWEEP_END; ++paragraphs)
      scanCases.push_back(withMemory("scan", small, paragraphs, {"/T"}));
    if (scanCases.empty()) return;
    hostSmall = runOnHost(scanCases[0]);
    scanRuns = runInSessions(target, scanCases);
    while (firstLoaded < scanRuns.size() && scanRuns[firstLoaded].exitCode == DOS_REFUSED) ++firstLoaded;
    firstWorking = firstLoaded;
    while (firstWorking < scanRuns.size() && scanRuns[firstWorking].exitCode != 0) ++firstWorking;
    if (firstWorking >= scanRuns.size() || bigMethod.empty()) return;
    size_t paragraphs = base + firstWorking + BIG_RUN_ABOVE_THE_LEAST;
    bigCases.push_back(withMemory("big", big, paragraphs));
    bigCases.push_back(withMemory("big_test", big, paragraphs, {"/T"}));
    bigRuns = runInEmulator(emulator, bigCases, target.session());
  }
};

// One pair of sessions per emulator and stub, made when its first test runs.
class DosboxMemory : public SharedRunsSuite<MemoryRuns> {
 protected:
  static void expectSameAsHost(const DosCase& dosCase, const DosOutcome& dos) {
    const DosOutcome host = runOnHost(dosCase);
    EXPECT_EQ(dos.standardOutput, host.standardOutput) << dosCase.label;
    EXPECT_EQ(dos.exitCode, host.exitCode) << dosCase.label;
    EXPECT_EQ(dos.files, host.files) << dosCase.label;
  }
};

TEST_P(DosboxMemory, DosLoadsTheStubOnlyWithItsMinimumAllocation) {
  std::string exitCodes;
  for (const DosOutcome& dos : session->scanRuns) exitCodes += " " + std::to_string(dos.exitCode);
  ASSERT_GT(session->firstLoaded, 0u) << "DOS loaded the stub with no room for its environment";
  ASSERT_LT(session->firstLoaded + 2 * PARAGRAPHS_PER_STEP, session->scanRuns.size()) << "exit codes:" << exitCodes;
  for (size_t i = 0; i < session->scanRuns.size(); ++i) {
    const DosOutcome& dos = session->scanRuns[i];
    ASSERT_TRUE(dos.ran) << session->scanCases[i].label;
    if (i < session->firstLoaded) {
      EXPECT_EQ(dos.standardOutput, "") << session->scanCases[i].label;
      EXPECT_TRUE(dos.files.empty()) << session->scanCases[i].label;
    } else {
      EXPECT_NE(dos.exitCode, DOS_REFUSED) << session->scanCases[i].label << "; exit codes:" << exitCodes;
    }
  }
}

// Loaded with less than its output buffer's 2 paragraphs and the control
// block in front of them to spare, the stub says so; from the least memory
// that works up to 1400h paragraphs every run works, at the steps of the
// input buffer too, and writes what the host build writes.
TEST_P(DosboxMemory, EveryCountFromTheLeastThatWorksTo1400h) {
  ASSERT_LT(session->firstWorking, session->scanRuns.size());
  EXPECT_LE(session->firstWorking - session->firstLoaded, 3u) << session->scanCases[session->firstWorking].label;
  EXPECT_EQ(session->scanCases.back().label, "scan_" + hexWord(SWEEP_END));
  ASSERT_EQ(session->hostSmall.exitCode, 0) << session->hostSmall.standardOutput;
  for (size_t i = session->firstLoaded; i < session->scanRuns.size(); ++i) {
    const DosOutcome& dos = session->scanRuns[i];
    const std::string& label = session->scanCases[i].label;
    if (i < session->firstWorking) {
      EXPECT_EQ(dos.standardOutput, bannerText() + "Not enough memory.\a") << label;
      EXPECT_EQ(dos.exitCode, 1) << label;
      EXPECT_TRUE(dos.files.empty()) << label;
      continue;
    }
    EXPECT_EQ(dos.exitCode, 0) << label << ": " << dos.standardOutput;
    EXPECT_EQ(dos.standardOutput, session->hostSmall.standardOutput) << label;
    EXPECT_EQ(dos.files, session->hostSmall.files) << label;
  }
}

TEST_P(DosboxMemory, SmallBuffersExtractByteForByte) {
  ASSERT_FALSE(session->bigMethod.empty());
  ASSERT_EQ(session->bigRuns.size(), 2u);
  for (size_t i = 0; i < session->bigRuns.size(); ++i) {
    const DosOutcome& dos = session->bigRuns[i];
    ASSERT_TRUE(dos.ran) << session->bigCases[i].label;
    EXPECT_EQ(dos.exitCode, 0) << session->bigCases[i].label << ": " << dos.standardOutput;
    expectSameAsHost(session->bigCases[i], dos);
  }
  EXPECT_EQ(session->bigRuns[0].files, bigFiles()) << "method " << session->bigMethod;
}

MELDIX_ON_EVERY_DOS_TARGET(DosboxMemory);

}  // namespace
