// MELDIX.EXE on the processors DOSBox-X models: before the 386 it prints one
// line and exits with 1, having read and written nothing else; on a 386 it
// extracts as everywhere else. One session per processor.
#include <gtest/gtest.h>

#include "tests/dosbox/DosboxHarness.h"
#include "tests/support/TestArchive.h"

namespace {

const std::string NEEDS_386 = "MELDIX needs an 80386 or later.\r\n";

struct Processor {
  std::string cpuType;  // DOSBox-X's name for it
  bool runsTheStub;
};

const std::vector<Processor>& processors() {
  static const std::vector<Processor> ALL = {
      {"8086", false},
      {"80186", false},
      {"286", false},
      {"386", true},
  };
  return ALL;
}

DosCase twoMembers() {
  DosCase dosCase;
  dosCase.label = "two_members";
  dosCase.program = selfExtractingFile(ArchiveBuilder()
                                           .stored("A.TXT", bytesOf("first\r\n"))
                                           .member(3, "B.DAT", bytesOf("b\x90\x05"), bytesOf("bbbbb"))
                                           .end()
                                           .bytes(),
                                       "T.EXE");
  return dosCase;
}

class DosboxProcessor : public ::testing::TestWithParam<const Emulator*> {};

TEST_P(DosboxProcessor, RefusesProcessorsBeforeThe386AndRunsOnA386) {
  const Emulator& emulator = *GetParam();
  if (const KnownFault* fault = emulator.fault(DosFeature::PROCESSOR_MODELS))
    GTEST_SKIP() << emulator.name << " " << fault->what;
  if (!installed(emulator)) GTEST_SKIP() << notInstalledReason(emulator);
  DosCase dosCase = twoMembers();
  DosOutcome host = runOnHost(dosCase);
  ASSERT_EQ(host.exitCode, 0) << host.standardOutput;
  for (const Processor& processor : processors()) {
    std::vector<DosOutcome> outcomes = runInEmulator(emulator, {dosCase}, {processor.cpuType});
    const DosOutcome& dos = outcomes.at(0);
    ASSERT_TRUE(dos.ran) << processor.cpuType << ": the session ended before the run finished";
    if (processor.runsTheStub) {
      EXPECT_EQ(dos.standardOutput, host.standardOutput) << processor.cpuType;
      EXPECT_EQ(dos.exitCode, 0) << processor.cpuType;
      EXPECT_EQ(dos.files, host.files) << processor.cpuType;
    } else {
      EXPECT_EQ(dos.standardOutput, NEEDS_386) << processor.cpuType;
      EXPECT_EQ(dos.exitCode, 1) << processor.cpuType;
      EXPECT_TRUE(dos.files.empty()) << processor.cpuType;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DOSBox, DosboxProcessor, ::testing::Values(&DOSBOX));
INSTANTIATE_TEST_SUITE_P(DOSBoxX, DosboxProcessor, ::testing::Values(&DOSBOX_X));

}  // namespace
