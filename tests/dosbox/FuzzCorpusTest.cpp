// The fuzz corpus (tests/fuzz/corpus) through the 8086 stub on DOSBox-X as an
// 8086, all in one session: each seed, its archive behind the stub and its
// command tail as the fuzzer's first byte picks it, gives the same output,
// exit code and files as build/meldix.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/dosbox/DosboxHarness.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

const DosTarget TARGET = {&DOSBOX_X, StubCpu::CPU_8086};

std::vector<std::string> corpusFiles() {
  std::vector<std::string> files;
  std::filesystem::path folder = std::filesystem::path(MELDIX_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A seed as the fuzzer runs it: the first byte picks the command tail, the
// rest is the archive.
DosCase seedCase(const std::string& path) {
  Bytes input = bytesOf(readFile(path));
  DosCase dosCase;
  dosCase.label = std::filesystem::path(path).stem().string();
  Bytes archive = input.size() > 1 ? Bytes(input.begin() + 1, input.end()) : Bytes();
  dosCase.program = selfExtractingFile(archive, "T.EXE", TARGET.stub());
  std::string tail = input.empty() ? "" : FUZZ_COMMAND_TAILS[input[0] % FUZZ_COMMAND_TAILS.size()];
  if (!tail.empty()) dosCase.words = {tail.substr(1)};  // DOS puts the blank in front
  return dosCase;
}

struct CorpusRuns {
  std::vector<DosCase> cases;
  std::vector<DosOutcome> host;
  std::vector<DosOutcome> dos;

  CorpusRuns() {
    for (const std::string& path : corpusFiles()) {
      cases.push_back(seedCase(path));
      host.push_back(runOnHost(cases.back()));
    }
    dos = runInEmulator(*TARGET.emulator, cases, TARGET.session());
  }
};

class DosboxFuzzCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(DosboxFuzzCorpus, SameAsTheHostBuild) {
  if (!TARGET.unavailableReason().empty()) GTEST_SKIP() << TARGET.unavailableReason();
  static CorpusRuns* runs = new CorpusRuns;
  std::vector<std::string> files = corpusFiles();
  size_t index = static_cast<size_t>(std::find(files.begin(), files.end(), GetParam()) - files.begin());
  const DosOutcome& dos = runs->dos.at(index);
  const DosOutcome& host = runs->host.at(index);
  ASSERT_TRUE(dos.ran) << "the session ended before this run finished";
  EXPECT_EQ(dos.standardOutput, host.standardOutput);
  EXPECT_EQ(dos.exitCode, host.exitCode);
  EXPECT_EQ(dos.files, host.files);
}

std::string seedName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  for (char& character : name) {
    if (!std::isalnum(static_cast<unsigned char>(character))) character = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(DOSBoxX8086, DosboxFuzzCorpus, ::testing::ValuesIn(corpusFiles()), seedName);

}  // namespace
