// The fuzz corpus (tests/fuzz/corpus) through the 8086 stub on DOSBox-X as an
// 8086, all in one session: each seed, its archive behind the stub and its
// command tail as the fuzzer's first byte picks it, gives the same output,
// exit code and files as build/meldix. The same session runs each seed
// through the program written by llc at -O0 and translated
// (platform/dos8086/MELDIX86-O0.EXE), which must give what the stub gives.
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

// The program written at llc -O0, as a stub to make files with; nullptr
// where the build has none.
const EmbeddedStub* unoptimisedStub() {
  static const std::string path = buildPath("platform/dos8086/MELDIX86-O0.EXE");
  if (!std::filesystem::exists(path)) return nullptr;
  static const Bytes file = bytesOf(readFile(path));
  static const EmbeddedStub stub = {StubCpu::CPU_8086,
                                    file.data(),
                                    file.size(),
                                    static_cast<uint32_t>(stubLayoutOf(file).imageLength),
                                    std::stoul(readFile(buildPath("platform/dos8086/MELDIX86-O0.selfname"))),
                                    false};
  return &stub;
}

// A seed as the fuzzer runs it: the first byte picks the command tail, the
// rest is the archive.
DosCase seedCase(const std::string& path, const EmbeddedStub& stub) {
  Bytes input = bytesOf(readFile(path));
  DosCase dosCase;
  dosCase.label = std::filesystem::path(path).stem().string();
  Bytes archive = input.size() > 1 ? Bytes(input.begin() + 1, input.end()) : Bytes();
  dosCase.program = selfExtractingFile(archive, "T.EXE", stub);
  std::string tail = input.empty() ? "" : FUZZ_COMMAND_TAILS[input[0] % FUZZ_COMMAND_TAILS.size()];
  if (!tail.empty()) dosCase.words = {tail.substr(1)};  // DOS puts the blank in front
  return dosCase;
}

struct CorpusRuns {
  std::vector<DosCase> cases;
  std::vector<DosOutcome> host;
  std::vector<DosOutcome> dos;
  std::vector<DosOutcome> unoptimised;  // empty without that program

  CorpusRuns() {
    std::vector<std::string> files = corpusFiles();
    for (const std::string& path : files) {
      cases.push_back(seedCase(path, TARGET.stub()));
      host.push_back(runOnHost(cases.back()));
    }
    if (const EmbeddedStub* stub = unoptimisedStub()) {
      for (const std::string& path : files) cases.push_back(seedCase(path, *stub));
    }
    dos = runInEmulator(*TARGET.emulator, cases, TARGET.session());
    if (dos.size() > files.size()) {
      unoptimised.assign(dos.begin() + static_cast<std::ptrdiff_t>(files.size()), dos.end());
      dos.resize(files.size());
    }
  }

  static const CorpusRuns& once() {
    static CorpusRuns* runs = new CorpusRuns;
    return *runs;
  }
};

size_t seedIndex(const std::string& path) {
  std::vector<std::string> files = corpusFiles();
  return static_cast<size_t>(std::find(files.begin(), files.end(), path) - files.begin());
}

class DosboxFuzzCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(DosboxFuzzCorpus, SameAsTheHostBuild) {
  if (!TARGET.unavailableReason().empty()) GTEST_SKIP() << TARGET.unavailableReason();
  const CorpusRuns& runs = CorpusRuns::once();
  size_t index = seedIndex(GetParam());
  const DosOutcome& dos = runs.dos.at(index);
  const DosOutcome& host = runs.host.at(index);
  ASSERT_TRUE(dos.ran) << "the session ended before this run finished";
  EXPECT_EQ(dos.standardOutput, host.standardOutput);
  EXPECT_EQ(dos.exitCode, host.exitCode);
  EXPECT_EQ(dos.files, host.files);
}

TEST_P(DosboxFuzzCorpus, SameWrittenAtLlcO0) {
  if (!TARGET.unavailableReason().empty()) GTEST_SKIP() << TARGET.unavailableReason();
  if (unoptimisedStub() == nullptr) GTEST_SKIP() << "the build made no MELDIX86-O0.EXE";
  const CorpusRuns& runs = CorpusRuns::once();
  size_t index = seedIndex(GetParam());
  const DosOutcome& dos = runs.dos.at(index);
  const DosOutcome& unoptimised = runs.unoptimised.at(index);
  ASSERT_TRUE(dos.ran && unoptimised.ran) << "the session ended before this run finished";
  EXPECT_EQ(unoptimised.standardOutput, dos.standardOutput);
  EXPECT_EQ(unoptimised.exitCode, dos.exitCode);
  EXPECT_EQ(unoptimised.files, dos.files);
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
