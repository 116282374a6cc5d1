// Each DOS stub on the processors DOSBox-X models. The 8086 stub runs on
// every one of them: a file made by meldix-pack with no option extracts as
// on the host, byte for byte. The 386 stub, before the 386, prints one line
// and exits with 1, having read and written nothing else, also in a file
// made with --cpu=386; on a 386 it extracts as everywhere else. One session
// per processor and stub.
#include <gtest/gtest.h>

#include "tests/dosbox/DosboxHarness.h"
#include "tests/support/TestArchive.h"

namespace {

const std::string NEEDS_386 = "MELDIX needs an 80386 or later.\r\n";

// DOSBox-X's names for the processors.
const char* const CPU_TYPES[] = {"8086", "80186", "286", "386"};

std::map<std::string, Bytes> packedFiles() {
  return {{"TEXT.TXT", sampleText(30000, 21)}, {"RUNS.DAT", sampleBinary(20000, 22)}};
}

class DosboxProcessor : public ::testing::TestWithParam<DosTarget> {};

TEST_P(DosboxProcessor, TheStubRunsOnTheProcessorsItNeedsAndSaysSoOnOthers) {
  const DosTarget& target = GetParam();
  const Emulator& emulator = *target.emulator;
  if (const KnownFault* fault = emulator.fault(DosFeature::PROCESSOR_MODELS))
    GTEST_SKIP() << emulator.name << " " << fault->what;
  if (!target.unavailableReason().empty()) GTEST_SKIP() << target.unavailableReason();
  std::vector<DosCase> cases(2);
  cases[0].label = "two_members";
  cases[0].program = selfExtractingFile(ArchiveBuilder()
                                            .stored("A.TXT", bytesOf("first\r\n"))
                                            .member(3, "B.DAT", bytesOf("b\x90\x05"), bytesOf("bbbbb"))
                                            .end()
                                            .bytes(),
                                        "T.EXE", target.stub());
  // The 8086 stub is meldix-pack's default; the 386 stub is chosen.
  std::vector<std::string> options;
  if (target.cpu != DEFAULT_STUB_CPU) options.push_back(target.cpuOption());
  std::string error;
  cases[1].label = "packed";
  ASSERT_TRUE(packWithMeldixPack(options, packedFiles(), cases[1].program, error)) << error;
  ASSERT_EQ(identicalStubOf(cases[1].program.data(), cases[1].program.size()), &target.stub());
  std::vector<DosOutcome> host;
  for (const DosCase& dosCase : cases) {
    host.push_back(runOnHost(dosCase));
    ASSERT_EQ(host.back().exitCode, 0) << dosCase.label << ": " << host.back().standardOutput;
  }
  EXPECT_EQ(host[1].files, packedFiles());
  for (const char* cpuType : CPU_TYPES) {
    std::vector<DosOutcome> outcomes = runInEmulator(emulator, cases, {cpuType});
    const bool runs = target.cpu == StubCpu::CPU_8086 || std::string(cpuType) == "386";
    for (size_t i = 0; i < cases.size(); ++i) {
      const DosOutcome& dos = outcomes.at(i);
      SCOPED_TRACE(std::string(cpuType) + " " + cases[i].label);
      ASSERT_TRUE(dos.ran) << "the session ended before the run finished";
      if (runs) {
        EXPECT_EQ(dos.standardOutput, host[i].standardOutput);
        EXPECT_EQ(dos.exitCode, 0);
        EXPECT_EQ(dos.files, host[i].files);
      } else {
        EXPECT_EQ(dos.standardOutput, NEEDS_386);
        EXPECT_EQ(dos.exitCode, 1);
        EXPECT_TRUE(dos.files.empty());
      }
    }
  }
}

MELDIX_ON_EVERY_DOS_TARGET(DosboxProcessor);

}  // namespace
