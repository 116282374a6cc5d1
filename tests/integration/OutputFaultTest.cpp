// Output that cannot be written, for real: build/meldix on real files in
// temporary folders, started with standard descriptors closed, with standard
// output on a full device or a terminal, with a folder, a link, a FIFO, a
// read-only or write-only file where an output file should go, and with two
// runs writing the same name at once.
// Every run is bounded: a run that blocks is killed by timeout(1), whose
// exit code 124 then fails its test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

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

// Standard output on a device that is always full: the typed data cannot
// be written, so the run ends at the first member's data with the write
// error (lost on that device too) and exit code 1; nothing else is made.
TEST_F(OutputFault, TypingIntoAFullDeviceIsAWriteError) {
  Bytes big = sampleText(100000, 3);
  writeFile(sfx_,
            textOf(selfExtractingFile(ArchiveBuilder().stored("BIG.TXT", big).stored("A.TXT", data_).end().bytes())));
  ProcessResult result = runBounded({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", buildPath("meldix"), sfx_, "/P"},
                                    "", directory_.path());
  EXPECT_EQ(result.exitCode, 1) << result.standardError;
  EXPECT_EQ(result.standardError, "");
  EXPECT_FALSE(fileExists(target()));
}

// Descriptors 0 to 2 closed by whoever starts the program. DOS never starts
// a program so, and the program behaves as if they were open on an empty
// device: the question about A.TXT reads the end of input and keeps the
// file, and every message goes nowhere rather than into a file it opened.
// A.TXT holds a run of y, where the file position stands when the question
// is asked, so an answer read from the program's own file would be a yes.
struct ClosedDescriptors {
  const char* what;
  const char* redirections;  // for the shell that starts the program
  bool outputSeen;
};

const ClosedDescriptors CLOSED_DESCRIPTORS[] = {
    {"standard input", "<&-", true},      {"standard output", ">&-", false},
    {"standard error", "2>&-", true},     {"standard input and output", "<&- >&-", false},
    {"all three", "<&- >&- 2>&-", false},
};

TEST_F(OutputFault, ClosedStandardDescriptorsAreNeverTakenByFiles) {
  const std::string sfxBytes = textOf(selfExtractingFile(
      ArchiveBuilder().stored("A.TXT", Bytes(20000, 'y')).stored("B.TXT", bytesOf("second\r\n")).end().bytes()));
  for (const ClosedDescriptors& closed : CLOSED_DESCRIPTORS) {
    SCOPED_TRACE(closed.what);
    writeFile(sfx_, sfxBytes);
    writeFile(target(), "old contents");
    std::filesystem::remove(directory_.file("B.TXT"));
    ProcessResult result = runBounded(
        {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + closed.redirections, buildPath("meldix"), sfx_}, "",
        directory_.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput,
              closed.outputSeen ? start() + announce() + QUESTION + "\r" + announceLine(" Extract", "B.TXT") : "");
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(readFile(target()), "old contents");
    EXPECT_EQ(readFile(directory_.file("B.TXT")), "second\r\n");
    EXPECT_EQ(readFile(sfx_), sfxBytes);
  }
}

// Whether the program is blocked reading its standard input, as
// /proc/PID/syscall shows it: read (0) of descriptor 0. The process started
// is timeout(1), and the program its child.
bool readingStandardInput(pid_t started) {
  std::string process = "/proc/" + std::to_string(started);
  std::string children = readFile(process + "/task/" + std::to_string(started) + "/children");
  if (children.empty()) return false;
  std::string call = readFile("/proc/" + children.substr(0, children.find(' ')) + "/syscall");
  return call.rfind("0 0x0 ", 0) == 0;
}

// Runs build/meldix in folder with standard output on a terminal whose
// output side is raw, so that what the terminal receives is what the program
// wrote. With an answer, standard input is the terminal too, which edits and
// echoes the line itself (Enter gives an LF), and the answer is typed once
// the program waits to read it: the program drops what was typed before.
ProcessResult runOnTerminal(const std::vector<std::string>& command, const std::string& folder = "",
                            const std::string& answer = "") {
  ProcessResult result;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  std::string terminal = ptsname(master);
  pid_t child = fork();
  if (child == 0) {
    setsid();
    int slave = open(terminal.c_str(), O_RDWR);
    struct termios mode;
    if (slave < 0 || tcgetattr(slave, &mode) != 0) _exit(126);
    cfmakeraw(&mode);
    if (!answer.empty()) {
      mode.c_iflag |= ICRNL;
      mode.c_lflag |= ICANON | ECHO;
      dup2(slave, 0);
    }
    tcsetattr(slave, TCSANOW, &mode);
    dup2(slave, 1);
    close(slave);
    close(master);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (!answer.empty()) {
    // Bounded by the run's own timeout(1) too: a run that never asks ends.
    for (int wait = 0; wait < 10000 && !readingStandardInput(child); ++wait) usleep(1000);
    ssize_t ignored = write(master, answer.data(), answer.size());
    (void)ignored;
  }
  char block[65536];
  for (;;) {
    ssize_t got = read(master, block, sizeof block);
    if (got > 0) {
      result.standardOutput.append(block, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has ended and the terminal has no writer
    }
  }
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// On a terminal /P writes every member in full, ^Z included, as before.
TEST_F(OutputFault, TypingToATerminalIsUnchanged) {
  Bytes big = sampleText(100000, 5);
  big[50000] = 0x1A;
  writeFile(sfx_,
            textOf(selfExtractingFile(ArchiveBuilder().stored("BIG.TXT", big).stored("A.TXT", data_).end().bytes())));
  ProcessResult result = runOnTerminal({buildPath("meldix"), sfx_, "/P"});
  EXPECT_EQ(result.standardOutput,
            start() + announceLine(" Extract", "BIG.TXT") + CRLF + textOf(big) + announce() + CRLF + textOf(data_));
  EXPECT_EQ(result.exitCode, 0);
}

// A write that Linux refuses (EIO, as from a bad disk) ends the run as a
// short one does, in the stored method and in method 8. The members are
// zero bytes, whose CRC-16 is 0 over any length: a verdict left to the CRC
// would pass a member whose every buffer was lost. The file stays behind
// with what was written (nothing), and the member after it is not reached.
TEST_F(OutputFault, RefusedWriteIntoAFileEndsTheRunWithLetterF) {
  const Bytes zeros(100000, 0);
  for (uint8_t method : std::initializer_list<uint8_t>{2, 8}) {
    SCOPED_TRACE("method " + std::to_string(method));
    writeFile(sfx_, textOf(selfExtractingFile(ArchiveBuilder()
                                                  .member(method, "ZERO.DAT", encoderFor(method)(zeros), zeros)
                                                  .stored("A.TXT", data_)
                                                  .end()
                                                  .bytes())));
    std::filesystem::remove(directory_.file("ZERO.DAT"));
    ProcessResult result =
        runBounded({buildPath("tests/meldix-test-failing-writes"), buildPath("meldix"), sfx_}, "", directory_.path());
    if (result.exitCode == 125) GTEST_SKIP() << "no seccomp filter here: " << result.standardError;
    EXPECT_EQ(result.standardOutput, start() + announceLine(method == 8 ? "UnCrunch" : " Extract", "ZERO.DAT") +
                                         "\a - error writing file, or disk full (F).\r\n\a");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(readFile(directory_.file("ZERO.DAT")), "");
    EXPECT_FALSE(fileExists(target()));
  }
}

// The question answered at a terminal: the terminal echoes the line, Enter
// ends it, and characters past the one the answer holds ring unless /Q.
struct TerminalAnswer {
  const char* what;
  std::string typed;
  std::vector<std::string> words;
  std::string after;  // behind the question: the terminal's echo, then the program's
  bool replaced;
};

TEST_F(OutputFault, QuestionAnsweredAtATerminal) {
  const TerminalAnswer ROWS[] = {
      {"yes", "y\r", {}, "y\n" + CRLF, true},
      {"no", "n\r", {}, "n\n\r\nNo matching file(s) found.\a", false},
      {"Enter alone", "\r", {}, "\n\r\nNo matching file(s) found.\a", false},
      {"more than the answer holds", "yes\r", {}, "yes\n\a\a" + CRLF, true},
      {"more than the answer holds, quiet", "yes\r", {"/Q"}, "yes\n" + CRLF, true},
  };
  for (const TerminalAnswer& row : ROWS) {
    SCOPED_TRACE(row.what);
    writeFile(target(), "old contents");
    std::vector<std::string> command = {"/usr/bin/timeout", "10", buildPath("meldix"), sfx_};
    command.insert(command.end(), row.words.begin(), row.words.end());
    ProcessResult result = runOnTerminal(command, directory_.path(), row.typed);
    EXPECT_EQ(result.standardOutput, start() + announce() + QUESTION + row.after);
    EXPECT_EQ(result.exitCode, row.replaced ? 0 : 1);
    EXPECT_EQ(readFile(target()), row.replaced ? textOf(data_) : "old contents");
  }
}

TEST_F(OutputFault, MissingOutputFolderFailsTheCreate) {
  ProcessResult result = run({"NOSUCH\\"});
  EXPECT_EQ(result.standardOutput, start() + announce() + CREATE_FAILED);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(fileExists(directory_.file("NOSUCH")));
}

// The typed output path moves while the question about the first member
// waits: the yes, and every member after it, still go into the folder that
// was asked about, which the first member found; the folder that took its
// place on the typed path is left as it was.
struct PathMove {
  const char* what;
  const char* typed;  // the output folder as typed, below the test's folder
  void (*prepare)(const std::string& root);
  void (*move)(const std::string& root);
  const char* asked;  // where the folder asked about lies afterwards
  const char* other;  // where the other folder lies afterwards
};

const PathMove PATH_MOVES[] = {
    {"a link on the path repointed", "link",
     [](const std::string& root) { std::filesystem::create_directory_symlink(root + "/first", root + "/link"); },
     [](const std::string& root) {
       std::filesystem::create_directory_symlink(root + "/second", root + "/link.new");
       std::filesystem::rename(root + "/link.new", root + "/link");
     },
     "first", "second"},
    {"the folder renamed and another put in its place", "first", [](const std::string&) {},
     [](const std::string& root) {
       std::filesystem::rename(root + "/first", root + "/moved");
       std::filesystem::rename(root + "/second", root + "/first");
     },
     "moved", "first"},
};

TEST_F(OutputFault, OutputFolderIsTheOneTheFirstMemberFound) {
  writeFile(sfx_, textOf(selfExtractingFile(
                      ArchiveBuilder().stored("A.TXT", data_).stored("B.TXT", bytesOf("second\r\n")).end().bytes())));
  for (const PathMove& way : PATH_MOVES) {
    SCOPED_TRACE(way.what);
    TemporaryDirectory root;
    for (const char* folder : {"first", "second"}) {
      std::filesystem::create_directory(root.file(folder));
      writeFile(root.file(folder) + "/A.TXT", std::string("old in ") + folder);
    }
    way.prepare(root.path());
    std::string typed = "D:" + root.file(way.typed) + "\\";
    std::replace(typed.begin(), typed.end(), '/', '\\');
    ProcessResult result = runProcessAnswering(
        {"/usr/bin/timeout", "10", buildPath("meldix"), sfx_, typed}, QUESTION, [&] { way.move(root.path()); }, "y\r",
        directory_.path());
    EXPECT_EQ(result.standardOutput,
              start() + announce() + QUESTION + "y\r" + CRLF + announceLine(" Extract", "B.TXT"));
    EXPECT_EQ(result.exitCode, 0);
    std::string asked = root.file(way.asked), other = root.file(way.other);
    EXPECT_EQ(readFile(asked + "/A.TXT"), textOf(data_));
    EXPECT_EQ(readFile(asked + "/B.TXT"), "second\r\n");
    EXPECT_EQ(readFile(other + "/A.TXT"), "old in second");
    EXPECT_FALSE(fileExists(other + "/B.TXT"));
  }
}

// A folder of that name is not asked about, as on DOS, where it cannot be
// opened for reading: the create fails, with /R or without, and the folder
// stays as it was.
TEST_F(OutputFault, FolderInThePlaceOfTheFileFailsTheCreateWithoutAQuestion) {
  std::filesystem::create_directory(target());
  for (const std::vector<std::string>& words : {std::vector<std::string>{"/R"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(words.empty() ? "without /R" : "/R");
    ProcessResult result = run(words, "y\r");
    EXPECT_EQ(result.standardOutput, start() + announce() + CREATE_FAILED);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(std::filesystem::is_directory(target()));
    EXPECT_TRUE(std::filesystem::is_empty(target()));
  }
}

// How a run that replaces the entry in the member's place goes: with /R,
// or after a yes to the question.
struct Replacing {
  const char* what;
  std::vector<std::string> words;
  std::string input;
  std::string asked;  // what the question adds behind the announce line
};

const Replacing REPLACING[] = {
    {"/R", {"/R"}, "", ""},
    {"yes to the question", {}, "y\n", QUESTION + "y\r" + CRLF},
};

// A hard link in the member's place: the entry is replaced, so its other
// name, here outside the output folder, keeps its contents.
TEST_F(OutputFault, HardLinkInThePlaceOfTheFileKeepsItsOtherName) {
  TemporaryDirectory elsewhere;
  std::string other = elsewhere.file("other.txt");
  for (const Replacing& way : REPLACING) {
    SCOPED_TRACE(way.what);
    writeFile(other, "keep me");
    ASSERT_EQ(link(other.c_str(), target().c_str()), 0);
    ProcessResult result = run(way.words, way.input);
    EXPECT_EQ(result.standardOutput, start() + announce() + way.asked);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(readFile(other), "keep me");
    EXPECT_EQ(readFile(target()), textOf(data_));
    struct stat status;
    ASSERT_EQ(stat(other.c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 1u);
    std::filesystem::remove(target());
  }
}

// A symbolic link in the member's place, whether or not its target exists,
// is an existing entry: it is asked about, and replacing it removes the link
// and makes a plain file; nothing is written through it.
TEST_F(OutputFault, LinkInThePlaceOfTheFileIsReplacedNotFollowed) {
  TemporaryDirectory elsewhere;
  std::string victim = elsewhere.file("victim.txt");
  std::string missing = elsewhere.file("missing.txt");
  writeFile(victim, "keep me");
  for (const std::string& linked : {victim, missing}) {
    SCOPED_TRACE(linked);
    ASSERT_EQ(symlink(linked.c_str(), target().c_str()), 0);
    ProcessResult kept = run({}, "n\n");
    EXPECT_EQ(kept.standardOutput, start() + announce() + QUESTION + "n\r" + "\r\nNo matching file(s) found.\a");
    EXPECT_TRUE(std::filesystem::is_symlink(target()));
    for (const Replacing& way : REPLACING) {
      SCOPED_TRACE(way.what);
      if (!std::filesystem::is_symlink(target())) {
        ASSERT_EQ(symlink(linked.c_str(), target().c_str()), 0);
      }
      ProcessResult result = run(way.words, way.input);
      EXPECT_EQ(result.standardOutput, start() + announce() + way.asked);
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_FALSE(std::filesystem::is_symlink(target()));
      EXPECT_EQ(readFile(target()), textOf(data_));
      EXPECT_EQ(readFile(victim), "keep me");
      EXPECT_FALSE(fileExists(missing));
      std::filesystem::remove(target());
    }
  }
}

// A FIFO in the member's place is asked about like a file; replacing it,
// with or without a reader on it, makes a plain file at once and writes
// nothing into the FIFO.
TEST_F(OutputFault, FifoInThePlaceOfTheFileIsReplacedWithoutBlocking) {
  ASSERT_EQ(mkfifo(target().c_str(), 0666), 0);
  ProcessResult kept = run({});
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_EQ(kept.standardOutput, start() + announce() + QUESTION + "\r" + "\r\nNo matching file(s) found.\a");
  for (const Replacing& way : REPLACING) {
    SCOPED_TRACE(way.what);
    std::filesystem::remove(target());
    ASSERT_EQ(mkfifo(target().c_str(), 0666), 0);
    int reader = open(target().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ProcessResult result = run(way.words, way.input);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, start() + announce() + way.asked);
    EXPECT_EQ(readFile(target()), textOf(data_));
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
  }
}

// The names in a folder.
std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A create that fails after the old file was found (here for want of
// descriptors, EMFILE under ulimit -n): DOS's create fails before it
// truncates, and so the old file stays as it was. Every limit is tried from
// the fewest descriptors the program opens its own file with up to the first
// that lets the create work; no temporary file is left behind by any. Where
// the limit keeps the output folder itself from opening, nothing is found
// in it, so no question is asked before the create fails.
TEST_F(OutputFault, FailedCreateKeepsTheFileItWouldReplace) {
  for (const Replacing& way : REPLACING) {
    SCOPED_TRACE(way.what);
    bool created = false, failed = false;
    for (int limit = 4; limit < 16 && !created; ++limit) {
      SCOPED_TRACE("ulimit -n " + std::to_string(limit));
      writeFile(target(), "old contents");
      std::vector<std::string> command = {
          "/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + "; exec \"$0\" \"$@\"", buildPath("meldix"), sfx_};
      command.insert(command.end(), way.words.begin(), way.words.end());
      ProcessResult result = runBounded(command, way.input, directory_.path());
      EXPECT_EQ(entriesOf(directory_.path()), (std::set<std::string>{"TEST.EXE", "A.TXT"}));
      if (result.exitCode == 127) continue;  // too few for the loader to start the program at all
      created = result.exitCode == 0;
      if (created) {
        EXPECT_EQ(result.standardOutput, start() + announce() + way.asked);
        EXPECT_EQ(readFile(target()), textOf(data_));
      } else {
        EXPECT_TRUE(result.standardOutput == start() + announce() + way.asked + CREATE_FAILED ||
                    result.standardOutput == start() + announce() + CREATE_FAILED)
            << result.standardOutput;
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(readFile(target()), "old contents");
        failed = true;
      }
    }
    EXPECT_TRUE(failed) << "no limit made the create fail";
    EXPECT_TRUE(created);
  }
}

// A run that ends while it writes the file that replaces another (here at
// the file size limit, which the program meets as a full disk) leaves what
// it wrote under the member's name, as DOS does, and no temporary file.
TEST_F(OutputFault, RunEndedWhileReplacingLeavesThePartWrittenUnderTheName) {
  const size_t LIMIT_BYTES = 40 * 512;  // ulimit -f counts 512-byte blocks
  Bytes big = sampleText(100000, 7);
  writeFile(sfx_, textOf(selfExtractingFile(ArchiveBuilder().stored("A.TXT", big).end().bytes())));
  for (const Replacing& way : REPLACING) {
    SCOPED_TRACE(way.what);
    writeFile(target(), "old contents");
    std::vector<std::string> command = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 40; exec \"$0\" \"$@\"",
                                        buildPath("meldix"), sfx_};
    command.insert(command.end(), way.words.begin(), way.words.end());
    ProcessResult result = runBounded(command, way.input, directory_.path());
    EXPECT_EQ(result.standardOutput,
              start() + announce() + way.asked + "\a - error writing file, or disk full (F).\r\n\a");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(readFile(target()), textOf(big).substr(0, LIMIT_BYTES));
    EXPECT_EQ(entriesOf(directory_.path()), (std::set<std::string>{"TEST.EXE", "A.TXT"}));
  }
}

// Two runs that extract the same name at the same moment, from archives
// whose members differ everywhere: afterwards the file is the whole member
// of one of them, never a mix. A run that finds the name taken by the other
// ends with " - CREATE failed."; without /R a run that comes second may
// also find the file there and ask (standard input is empty: it keeps it).
TEST_F(OutputFault, TwoRunsAtOnceNeverLeaveAMixedFile) {
  const size_t SIZE = 8 << 20;
  Bytes first(SIZE, 'a'), second(SIZE, 'b');
  std::string sfxes[2] = {directory_.file("ONE.EXE"), directory_.file("TWO.EXE")};
  writeFile(sfxes[0], textOf(selfExtractingFile(ArchiveBuilder().stored("A.TXT", first).end().bytes(), "ONE.EXE")));
  writeFile(sfxes[1], textOf(selfExtractingFile(ArchiveBuilder().stored("A.TXT", second).end().bytes(), "TWO.EXE")));
  for (const char* words : {"/R", ""}) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(words) + " round " + std::to_string(round));
      std::filesystem::remove(target());
      ProcessResult results[2];
      std::thread runs[2];
      for (int i = 0; i < 2; ++i) {
        runs[i] = std::thread([&, i] {
          std::vector<std::string> command = {buildPath("meldix"), sfxes[i]};
          if (*words != 0) command.push_back(words);
          results[i] = runBounded(command, "", directory_.path());
        });
      }
      for (std::thread& run : runs) run.join();
      std::string made = readFile(target());
      EXPECT_TRUE(made == textOf(first) || made == textOf(second)) << "a file of " << made.size() << " bytes";
      for (const ProcessResult& result : results) {
        bool failed = result.standardOutput.size() >= CREATE_FAILED.size() &&
                      result.standardOutput.compare(result.standardOutput.size() - CREATE_FAILED.size(),
                                                    CREATE_FAILED.size(), CREATE_FAILED) == 0;
        bool kept = result.standardOutput.find(QUESTION) != std::string::npos;
        EXPECT_TRUE(result.exitCode == 0 || (result.exitCode == 1 && (failed || kept))) << result.standardOutput;
      }
    }
  }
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
      if (!fileExists(program)) std::filesystem::copy_file(buildPath("meldix"), program);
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

// A file we may write but not read is an existing file all the same: the
// question is asked, and a yes replaces it.
TEST_F(ReadOnlyOutput, WriteOnlyFileGetsTheQuestion) {
  chmod(target().c_str(), 0200);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(target().c_str(), 65534, 65534), 0);
  }
  ProcessResult kept = runUnprivileged({}, "n\n");
  EXPECT_EQ(kept.standardOutput, start() + announce() + QUESTION + "n\r" + "\r\nNo matching file(s) found.\a")
      << kept.standardError;
  EXPECT_EQ(kept.exitCode, 1);
  chmod(target().c_str(), 0600);
  EXPECT_EQ(readFile(target()), "read-only contents");
  chmod(target().c_str(), 0200);
  ProcessResult replaced = runUnprivileged({}, "y\n");
  EXPECT_EQ(replaced.standardOutput, start() + announce() + QUESTION + "y\r" + CRLF) << replaced.standardError;
  EXPECT_EQ(replaced.exitCode, 0);
  EXPECT_EQ(readFile(target()), textOf(data_));
}

}  // namespace
