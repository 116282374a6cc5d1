// Every file in tests/fuzz/regressions (inputs that once crashed, hung or
// broke a rule) and in tests/fuzz/corpus (the seeds) runs through the whole
// program as the fuzzer runs it, and must end soundly, write the same with
// the LZW fast path off, and end as soundly with every DOS call from the
// middle of its calls on failing. The sanitizer build
// of the tests replays them under AddressSanitizer and UndefinedBehaviorSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/RunGuard.h"

namespace {

std::vector<std::string> inputFiles(const char* folder) {
  std::vector<std::string> files;
  std::filesystem::path directory = std::filesystem::path(MELDIX_SOURCE_DIR) / "tests" / "fuzz" / folder;
  if (!std::filesystem::is_directory(directory)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> readInput(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplay : public testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, EndsSoundly) {
  std::vector<uint8_t> input = readInput(GetParam());
  MemoryDosSetup setup = fuzzSetup(input.data(), input.size());
  MemoryDosSetup small = smallBufferSetup(setup);
  setup.recordCalls = true;
  MemoryDosResult result;
  MemoryDosResult smallResult;
  MemoryDosResult generalResult;
  std::vector<std::string> cutFaults;
  {
    RunGuard guard(GetParam(), std::chrono::seconds(10));
    result = runFuzzSetup(setup);
    smallResult = runFuzzSetup(small);
    generalResult = runWithGeneralLzwDecoder(setup);
    cutFaults = faultsOfCutRun(setup, result);
  }
  for (const std::string& fault : cutFaults) ADD_FAILURE() << fault;
  for (const std::string& fault : faultsOfRun(setup, result)) ADD_FAILURE() << fault;
  for (const std::string& fault : faultsOfRun(small, smallResult)) ADD_FAILURE() << "small buffer: " << fault;
  for (const std::string& difference : differencesBetween(result, smallResult)) ADD_FAILURE() << difference;
  for (const std::string& difference : differencesFromGeneralDecoder(result, generalResult))
    ADD_FAILURE() << difference;
  EXPECT_EQ(result.standardOutput.rfind("MELDIX self-extractor", 0), 0u);
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  for (char& character : name) {
    if (!std::isalnum(static_cast<unsigned char>(character))) character = '_';
  }
  return name;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Regressions, FuzzReplay, testing::ValuesIn(inputFiles("regressions")), testName);
INSTANTIATE_TEST_SUITE_P(Corpus, FuzzReplay, testing::ValuesIn(inputFiles("corpus")), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzReplay);
