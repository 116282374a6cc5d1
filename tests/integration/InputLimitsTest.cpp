// What every host tool does with inputs it must not read whole: a device
// that never ends and files past the 4 GiB that the stub can count are
// refused with a message before anything is read, and a packer stopped on
// the way leaves no half-written file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

struct RefusedInput {
  std::vector<std::string> words;  // the tool, then its arguments; IN stands for the input, OUT for an output
  std::string message;             // on standard error, IN replaced
};

TEST(InputLimits, EveryToolRefusesDevicesAndFilesPastFourGigabytes) {
  TemporaryDirectory directory;
  const std::string big = directory.file("BIG.BIN");
  int descriptor = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(ftruncate(descriptor, off_t{5} << 30), 0);  // sparse: no disk taken
  close(descriptor);
  const std::string tooLarge = " is larger than a self-extracting file can be (4 GiB less one byte)";
  const RefusedInput CASES[] = {
      {{"meldix-pack", "OUT", "IN"}, "meldix-pack: IN is no regular file and no directory"},
      {{"meldix-list", "IN"}, "meldix-list: IN is a device, not a file"},
      {{"meldix-list", "--verify", "IN"}, "meldix-list: IN is a device, not a file"},
      {{"meldix-list", "--extract-archive", "IN", "OUT"}, "meldix-list: IN is a device, not a file"},
      {{"meldix-sfx", "OUT", "IN"}, "meldix-sfx: IN is a device, not a file"},
  };
  const RefusedInput BIG_CASES[] = {
      {{"meldix-pack", "OUT", "IN"}, "meldix-pack: IN is larger than a member can be (4 GiB less one byte)"},
      {{"meldix-list", "IN"}, "meldix-list: IN" + tooLarge},
      {{"meldix-list", "--extract-archive", "IN", "OUT"}, "meldix-list: IN" + tooLarge},
      {{"meldix-sfx", "OUT", "IN"}, "meldix-sfx: IN" + tooLarge},
  };
  for (const auto& [cases, input] :
       {std::pair{std::vector<RefusedInput>(std::begin(CASES), std::end(CASES)), std::string("/dev/zero")},
        std::pair{std::vector<RefusedInput>(std::begin(BIG_CASES), std::end(BIG_CASES)), big}}) {
    for (const RefusedInput& refused : cases) {
      std::vector<std::string> arguments = {buildPath(refused.words[0])};
      if (refused.words[0] != "meldix-list") arguments.push_back(testCpuOption());
      for (size_t i = 1; i < refused.words.size(); ++i) {
        const std::string& word = refused.words[i];
        arguments.push_back(word == "IN" ? input : word == "OUT" ? directory.file("OUT.EXE") : word);
      }
      std::string message = refused.message;
      message.replace(message.find("IN"), 2, input);
      ProcessResult result = runProcess(arguments);
      EXPECT_EQ(result.exitCode, 1) << message;
      EXPECT_NE(result.standardError.find(message + "\n"), std::string::npos) << result.standardError;
      EXPECT_FALSE(fileExists(directory.file("OUT.EXE"))) << message;
    }
  }
}

// SIGTERM while the packer writes: the temporary file beside OUTPUT goes, and
// an older OUTPUT stays as it was.
TEST(InputLimits, AStoppedPackerLeavesNoTemporaryFile) {
  TemporaryDirectory directory;
  writeFile(directory.file("BIG.BIN"), textOf(sampleBinary(48 << 20, 9)));
  writeFile(directory.file("KIT.EXE"), "an older file");
  const std::string pack = buildPath("meldix-pack");
  const std::string output = directory.file("KIT.EXE");
  const std::string input = directory.file("BIG.BIN");
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string cpu = testCpuOption();
    execl(pack.c_str(), pack.c_str(), cpu.c_str(), output.c_str(), input.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto temporaryFiles = [&] {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path()))
      count += entry.path().filename().string().find(".meldix-") != std::string::npos;
    return count;
  };
  for (int wait = 0; wait < 2000 && temporaryFiles() == 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(temporaryFiles(), 1u) << "the packer made no temporary file";
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(temporaryFiles(), 0u);
  EXPECT_EQ(readFile(output), "an older file");
}

}  // namespace
