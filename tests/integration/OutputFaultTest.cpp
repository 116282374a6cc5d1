// Output that cannot be written, for real: build/meldix on real files in
// temporary folders, with standard output on a full device, and with a
// folder, a link, a FIFO or a read-only file where an output file should go.
// Every run is bounded: a run that blocks is killed by timeout(1), whose
// exit code 124 then fails its test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tools/common/Encoders.h"

namespace {

const std::string NUL(1, '\0');
const std::string CREATE_FAILED = " - CREATE failed.\a";
const std::string QUESTION = "\r\n - file already exists. Overwrite it? (y/N) ";

// Runs build/meldix on the self-extracting file with the words given, in the
// folder of that file, for at most ten seconds.
ProcessResult runBounded(const std::vector<std::string>& command, const std::string& input, const std::string& folder) {
  std::vector<std::string> bounded = {"/usr/bin/timeout", "10"};
  bounded.insert(bounded.end(), command.begin(), command.end());
  return runProcess(bounded, input, folder);
}

class OutputFault : public testing::Test {
 protected:
  void SetUp() override {
    data_ = bytesOf("member data\r\n");
    sfx_ = directory_.file("TEST.EXE");
    writeFile(sfx_, textOf(selfExtractingFile(ArchiveBuilder().stored("A.TXT", data_).end().bytes())));
  }

  ProcessResult run(const std::vector<std::string>& words, const std::string& input = "") {
    std::vector<std::string> command = {buildPath("meldix"), sfx_};
    command.insert(command.end(), words.begin(), words.end());
    return runBounded(command, input, directory_.path());
  }

  std::string start() const { return bannerText() + "\r\nArchive:  " + sfx_ + NUL; }
  std::string announce() const { return announceLine(" Extract", "A.TXT"); }
  std::string target() const { return directory_.file("A.TXT"); }

  TemporaryDirectory directory_;
  Bytes data_;
  std::string sfx_;
};

// Standard output on a device that is always full: the typed data and every
// message are lost, no error is reported, and since the CRC covers what was
// decoded, not what reached the device, every member passes.
TEST_F(OutputFault, FullStandardOutputUnderTypingIsIgnored) {
  Bytes big = sampleText(100000, 3);
  Bytes packed = sampleBinary(5000, 4);
  writeFile(sfx_, textOf(selfExtractingFile(ArchiveBuilder()
                                                .stored("BIG.TXT", big)
                                                .member(3, "PACKED.BIN", *encodePacked(packed), packed)
                                                .stored("A.TXT", data_)
                                                .end()
                                                .bytes())));
  ProcessResult result = runBounded({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", buildPath("meldix"), sfx_, "/P"},
                                    "", directory_.path());
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardError, "");
  EXPECT_FALSE(fileExists(target()));
}

// The same device with a member whose CRC is wrong: the verdict still counts.
TEST_F(OutputFault, FullStandardOutputStillCountsABadMember) {
  MemberRecord record = memberRecord(2, "BAD.TXT", data_, data_);
  record.crc ^= 0x0101;
  writeFile(sfx_,
            textOf(selfExtractingFile(ArchiveBuilder().member(record, data_).stored("A.TXT", data_).end().bytes())));
  ProcessResult result = runBounded({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", buildPath("meldix"), sfx_, "/P"},
                                    "", directory_.path());
  EXPECT_EQ(result.exitCode, 1) << result.standardError;
}

TEST_F(OutputFault, MissingOutputFolderFailsTheCreate) {
  ProcessResult result = run({"NOSUCH\\"});
  EXPECT_EQ(result.standardOutput, start() + announce() + CREATE_FAILED);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(fileExists(directory_.file("NOSUCH")));
}

TEST_F(OutputFault, FolderInThePlaceOfTheFileFailsTheCreate) {
  for (const char* words : {"", "/R"}) {
    SCOPED_TRACE(words);
    std::filesystem::create_directory(target());
    ProcessResult result = run(*words == 0 ? std::vector<std::string>{} : std::vector<std::string>{words});
    EXPECT_EQ(result.standardOutput, start() + announce() + CREATE_FAILED);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(std::filesystem::is_directory(target()));
    EXPECT_TRUE(std::filesystem::is_empty(target()));
    std::filesystem::remove(target());
  }
}

// A link where the file should go is never followed, whether or not its
// target exists: nothing is written through it and nothing is asked.
TEST_F(OutputFault, LinkInThePlaceOfTheFileIsNotFollowed) {
  TemporaryDirectory elsewhere;
  std::string victim = elsewhere.file("victim.txt");
  std::string missing = elsewhere.file("missing.txt");
  writeFile(victim, "keep me");
  for (const std::string& linked : {victim, missing}) {
    for (const char* words : {"", "/R"}) {
      SCOPED_TRACE(linked + " " + words);
      ASSERT_EQ(symlink(linked.c_str(), target().c_str()), 0);
      ProcessResult result = run(*words == 0 ? std::vector<std::string>{} : std::vector<std::string>{words});
      EXPECT_EQ(result.standardOutput, start() + announce() + CREATE_FAILED);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(readFile(victim), "keep me");
      EXPECT_FALSE(fileExists(missing));
      EXPECT_TRUE(std::filesystem::is_symlink(target()));
      std::filesystem::remove(target());
    }
  }
}

// A FIFO where the file should go: the create fails at once, with no reader
// on the FIFO and with one, and nothing is written into it. Without /R the
// FIFO counts as an existing file and is asked about first.
TEST_F(OutputFault, FifoInThePlaceOfTheFileDoesNotBlock) {
  ASSERT_EQ(mkfifo(target().c_str(), 0666), 0);
  ProcessResult replaced = run({"/R"});
  EXPECT_EQ(replaced.exitCode, 1);
  EXPECT_EQ(replaced.standardOutput, start() + announce() + CREATE_FAILED);
  ProcessResult asked = run({}, "y\n");
  EXPECT_EQ(asked.exitCode, 1);
  EXPECT_EQ(asked.standardOutput, start() + announce() + QUESTION + "y\r" + CRLF + CREATE_FAILED);
  ProcessResult kept = run({});
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_EQ(kept.standardOutput, start() + announce() + QUESTION + "\r" + "\r\nNo matching file(s) found.\a");
  int reader = open(target().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ProcessResult withReader = run({"/R"});
  EXPECT_EQ(withReader.exitCode, 1);
  EXPECT_EQ(withReader.standardOutput, start() + announce() + CREATE_FAILED);
  char byte = 0;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
}

// Read-only files: root writes them anyway, so the program runs as an
// unprivileged user when the tests run as root.
class ReadOnlyOutput : public OutputFault {
 protected:
  void SetUp() override {
    OutputFault::SetUp();
    std::filesystem::permissions(directory_.path(), std::filesystem::perms::all);
    writeFile(target(), "read-only contents");
    chmod(target().c_str(), 0444);
  }

  // The program is copied into the test's folder, so that the unprivileged
  // user can run it wherever the build lies.
  ProcessResult runUnprivileged(const std::vector<std::string>& words, const std::string& input = "") {
    std::vector<std::string> command;
    std::string program = buildPath("meldix");
    if (geteuid() == 0) {
      command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      program = directory_.file("meldix");
      std::filesystem::copy_file(buildPath("meldix"), program);
      std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
    }
    command.push_back(program);
    command.push_back(sfx_);
    command.insert(command.end(), words.begin(), words.end());
    return runBounded(command, input, directory_.path());
  }
};

TEST_F(ReadOnlyOutput, ReuseFailsTheCreate) {
  ProcessResult result = runUnprivileged({"/R"});
  EXPECT_EQ(result.standardOutput, start() + announce() + CREATE_FAILED) << result.standardError;
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(readFile(target()), "read-only contents");
}

TEST_F(ReadOnlyOutput, YesToTheQuestionFailsTheCreate) {
  ProcessResult result = runUnprivileged({}, "y\n");
  EXPECT_EQ(result.standardOutput, start() + announce() + QUESTION + "y\r" + CRLF + CREATE_FAILED)
      << result.standardError;
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(readFile(target()), "read-only contents");
}

}  // namespace
