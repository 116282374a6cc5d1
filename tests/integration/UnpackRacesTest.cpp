// Races and faults around the files that meldix-unpack and build/meldix
// write: an entry that appears under a member's name while the member is
// written, the output folder swapped for a link mid-run, signals at random
// moments, and answers that cannot be read. Each race runs a bounded number
// of times; strace widens the windows where a signal must land.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

namespace fs = std::filesystem;

// Whether the folder holds an entry besides the named ones: a temporary
// file, whatever its name.
bool strayIn(const std::string& folder, const std::vector<std::string>& expected = {}) {
  std::vector<std::string> names = namesIn(folder);
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return std::find(expected.begin(), expected.end(), name) == expected.end();
  });
}

void writeStoredFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  ArchiveBuilder builder;
  for (const auto& [name, data] : members) builder.stored(name, bytesOf(data));
  std::string base = path.substr(path.rfind('/') + 1);
  writeFile(path, textOf(selfExtractingFile(builder.end().bytes(), base)));
}

// Polls until the condition holds, for at most ten seconds.
bool waitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool haveStrace() { return runProcess({"/bin/sh", "-c", "command -v strace"}).exitCode == 0; }

// Starts a program in folder with standard input from /dev/null and its
// output discarded, every signal at its default action and core dumps off.
pid_t startQuietly(const std::vector<std::string>& arguments, const std::string& folder) {
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close_range(3, ~0u, 0);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) signal(signalNumber, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// ---- placing without replacing ----

struct AppearingCase {
  std::vector<std::string> options;
  int exitCode;
  std::string message;
};

// The file is planted once the member's temporary file exists, that is,
// after any check the tool made of the name: only the placement can see it.
TEST(UnpackRaces, AFileThatAppearsWhileTheMemberIsWrittenIsNeverReplaced) {
  const AppearingCase CASES[] = {
      {{"-n"}, 0, "meldix-unpack: HUGE.HTM: out/HUGE.HTM exists; kept\n"},
      {{}, 1, "meldix-unpack: HUGE.HTM: out/HUGE.HTM exists; kept (no answer: -o replaces, -n keeps)\n"},
  };
  TemporaryDirectory directory;
  writeStoredFile(directory.file("BIG.EXE"), {{"HUGE.HTM", std::string(size_t{96} << 20, 'h')}});
  for (const AppearingCase& appearing : CASES) {
    std::string out = directory.file("out");
    fs::remove_all(out);
    fs::create_directory(out);
    std::vector<std::string> words = {buildPath("meldix-unpack")};
    words.insert(words.end(), appearing.options.begin(), appearing.options.end());
    words.insert(words.end(), {"-d", "out", "BIG.EXE"});
    ProcessResult run;
    std::thread unpacking([&] { run = runProcess(words, "", directory.path()); });
    bool planted = waitUntil([&] { return strayIn(out); });
    // Planted only where the name is still free, as another program would.
    int precious = planted ? open((out + "/HUGE.HTM").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666) : -1;
    if (precious >= 0) {
      EXPECT_EQ(write(precious, "PRECIOUS", 8), 8);
      close(precious);
    }
    unpacking.join();
    if (precious < 0) GTEST_SKIP() << "the member was placed before the file could be planted";
    EXPECT_TRUE(readFile(out + "/HUGE.HTM") == "PRECIOUS") << "the planted file was replaced";
    EXPECT_EQ(run.exitCode, appearing.exitCode) << run.standardError;
    EXPECT_NE(run.standardError.find(appearing.message), std::string::npos) << run.standardError;
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"HUGE.HTM"});
  }
}

// ---- the folder opened once ----

TEST(UnpackRaces, TheFolderMovedAndReplacedByALinkMidRunGetsNoMember) {
  TemporaryDirectory directory;
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 1; i <= 24; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%02d.DAT", i);
    members.emplace_back(name, std::string(size_t{3} << 20, static_cast<char>('a' + i)));
  }
  writeStoredFile(directory.file("F.EXE"), members);
  std::string out = directory.file("r2");
  std::string moved = directory.file("r2.moved");
  std::string elsewhere = directory.file("elsewhere");
  fs::create_directory(out);
  fs::create_directory(elsewhere);
  ProcessResult run;
  std::thread unpacking([&] {
    run = runProcess({buildPath("meldix-unpack"), "-q", "-d", "r2", "F.EXE"}, "", directory.path());
  });
  bool started = waitUntil([&] { return fs::exists(out + "/M01.DAT"); });
  size_t landedBefore = 0;
  if (started) {
    fs::rename(out, moved);
    fs::create_directory_symlink(elsewhere, out);
    landedBefore = namesIn(moved).size();
  }
  unpacking.join();
  if (!started || landedBefore >= 24) GTEST_SKIP() << "the run ended before the folder could be swapped";
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>{});
  std::vector<std::string> expected;
  for (const auto& member : members) expected.push_back(member.first);
  EXPECT_EQ(namesIn(moved), expected);
}

// ---- signals at random moments ----

struct SignalledProgram {
  const char* what;
  std::vector<std::string> words;  // run in the folder "out", which holds A.DAT and B.DAT
  const char* temporaryFolder;     // where its temporary files go, below the test folder
};

// Each run is signalled at a random moment with one of the signals users
// and systems send. Under strace each openat is held for a while on its
// way back, so that a good share of the signals land just after a create:
// the temporary file must still go, whichever thread takes the signal.
TEST(UnpackRaces, RandomSignalsLeaveNoTemporaryFile) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  TemporaryDirectory directory;
  std::string sfx = directory.file("S.EXE");
  writeStoredFile(sfx, {{"A.DAT", std::string(size_t{4} << 20, 'a')}, {"B.DAT", std::string(size_t{4} << 20, 'b')}});
  const std::vector<std::string> STRACE = {
      "/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat", "-e", "inject=openat:delay_exit=15000"};
  const SignalledProgram PROGRAMS[] = {
      {"meldix-unpack -o", {buildPath("meldix-unpack"), "-q", "-o", sfx}, "out"},
      {"build/meldix /R", {buildPath("meldix"), sfx, "/R", "/Q"}, "out"},
  };
  const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU};
  constexpr int RUNS = 24;
  std::mt19937 random(25);
  for (const SignalledProgram& program : PROGRAMS) {
    int signalled = 0;
    for (int run = 0; run < RUNS; ++run) {
      std::string out = directory.file(program.temporaryFolder);
      fs::remove_all(out);
      fs::create_directory(out);
      writeFile(out + "/A.DAT", "old a");
      writeFile(out + "/B.DAT", "old b");
      std::vector<std::string> words = STRACE;
      // The pid signalled is the program's own: the shell that strace
      // starts writes it down and becomes the program.
      words.insert(words.end(), {"/bin/sh", "-c", "echo $$ > ../pid; exec \"$@\"", "sh"});
      words.insert(words.end(), program.words.begin(), program.words.end());
      fs::remove(directory.file("pid"));
      pid_t tracer = startQuietly(words, out);
      ASSERT_TRUE(
          waitUntil([&] { return fs::exists(directory.file("pid")) && fs::file_size(directory.file("pid")) > 1; }));
      pid_t traced = std::stoi(readFile(directory.file("pid")));
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
      int signalNumber = SIGNALS[random() % std::size(SIGNALS)];
      signalled += kill(traced, signalNumber) == 0;
      int status = 0;
      waitpid(tracer, &status, 0);
      EXPECT_FALSE(strayIn(out, {"A.DAT", "B.DAT"}))
          << program.what << ", signal " << signalNumber << " at run " << run;
      for (const char* name : {"A.DAT", "B.DAT"}) {
        std::string data = readFile(out + "/" + name);
        // Replaced whole, or kept, or (build/meldix, as on DOS) cut short
        // under the member's own name: never another member's data.
        bool old = data == std::string("old ") + char(std::tolower(name[0]));
        EXPECT_TRUE(old || data.find_first_not_of(char(std::tolower(name[0]))) == std::string::npos)
            << program.what << " " << name;
      }
    }
    EXPECT_GT(signalled, 0) << program.what;
  }
}

// ---- the answers to the question ----

struct AnswersCase {
  const char* input;  // standard input, a pipe
  int exitCode;
  std::vector<std::pair<std::string, std::string>> files;  // what the folder then holds
  const char* message;                                     // a line standard error holds
};

TEST(UnpackRaces, AnswersComeFromAPipeAsFromATerminal) {
  const AnswersCase CASES[] = {
      // The input ends before the second question: no answer, a failure.
      {"y\n", 1, {{"A.TXT", "new a"}, {"B.TXT", "old"}}, "[r]ename: y\nmeldix-unpack: A.TXT: extracted\n"},
      {"y\ny\ny\ny\n", 0, {{"A.TXT", "new a"}, {"B.TXT", "new b"}}, ""},
      {"n\nA\n", 0, {{"A.TXT", "old"}, {"B.TXT", "new b"}}, "A.TXT: OUT/A.TXT exists; kept\n"},
      {"N\n", 0, {{"A.TXT", "old"}, {"B.TXT", "old"}}, "B.TXT: OUT/B.TXT exists; kept\n"},
      {"r\nA2.TXT\nn\n", 0, {{"A.TXT", "old"}, {"A2.TXT", "new a"}, {"B.TXT", "old"}}, "extracted as A2.TXT\n"},
      // A new name that is no file name is said so, and asked again; one
      // that exists is asked about as the member's own name is.
      {"r\n../up\nr\nB.TXT\ny\nn\n",
       0,
       {{"A.TXT", "old"}, {"B.TXT", "new a"}},
       "A.TXT: ../up is no file name: it holds a /\n"},
      {"maybe\n", 1, {{"A.TXT", "old"}, {"B.TXT", "old"}}, "A.TXT: OUT/A.TXT exists; kept (no answer: "},
  };
  TemporaryDirectory directory;
  writeStoredFile(directory.file("E.EXE"), {{"A.TXT", "new a"}, {"B.TXT", "new b"}});
  for (const AnswersCase& answers : CASES) {
    std::string out = directory.file("OUT");
    fs::remove_all(out);
    fs::create_directory(out);
    writeFile(out + "/A.TXT", "old");
    writeFile(out + "/B.TXT", "old");
    ProcessResult run = runProcess({buildPath("meldix-unpack"), "-d", "OUT", "E.EXE"}, answers.input, directory.path());
    EXPECT_EQ(run.exitCode, answers.exitCode) << answers.input << run.standardError;
    EXPECT_NE(run.standardError.find(answers.message), std::string::npos) << answers.input << run.standardError;
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string& name : namesIn(out)) found.emplace_back(name, readFile(out + "/" + name));
    EXPECT_EQ(found, answers.files) << answers.input;
  }
}

// A read of the answer that fails ends the answers, as the end of input
// does: the question is not asked again, and the file is kept. strace makes
// each read of the answers file fail.
TEST(UnpackRaces, AFailingReadOfTheAnswerIsTheEndOfInput) {
  if (!haveStrace()) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  TemporaryDirectory directory;
  writeStoredFile(directory.file("E.EXE"), {{"A.TXT", "new a"}, {"B.TXT", "new b"}});
  writeFile(directory.file("answers"), "y\ny\n");
  for (const char* failure : {"EIO", "EAGAIN"}) {
    std::string out = directory.file("OUT");
    fs::remove_all(out);
    fs::create_directory(out);
    writeFile(out + "/A.TXT", "old");
    writeFile(out + "/B.TXT", "old");
    ProcessResult run = runProcess({"/bin/sh", "-c",
                                    std::string("exec timeout 20 strace -qq -o /dev/null -P '") +
                                        directory.file("answers") + "' -e trace=read -e inject=read:error=" + failure +
                                        " '" + buildPath("meldix-unpack") + "' -d OUT E.EXE < answers"},
                                   "", directory.path());
    EXPECT_EQ(run.exitCode, 1) << failure << run.standardError;
    EXPECT_EQ(run.standardError,
              "meldix-unpack: OUT/A.TXT: exists; replace it? [y]es, [n]o, [A]ll, [N]one, [r]ename: \n"
              "meldix-unpack: A.TXT: OUT/A.TXT exists; kept (no answer: -o replaces, -n keeps)\n"
              "meldix-unpack: B.TXT: OUT/B.TXT exists; kept (no answer: -o replaces, -n keeps)\n")
        << failure;
    EXPECT_EQ(readFile(out + "/A.TXT"), "old");
  }
}

// ---- standard output closed at the start ----

TEST(UnpackRaces, StandardOutputClosedAtTheStartFailsMinusP) {
  TemporaryDirectory directory;
  writeStoredFile(directory.file("K.EXE"), {{"README", "data"}});
  ProcessResult closed =
      runProcess({"/bin/sh", "-c", "'" + buildPath("meldix-unpack") + "' -p K.EXE README >&-"}, "", directory.path());
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_EQ(closed.standardError, "meldix-unpack: cannot write standard output: it is closed\n");
  ProcessResult full = runProcess({"/bin/sh", "-c", "'" + buildPath("meldix-unpack") + "' -p K.EXE README > /dev/full"},
                                  "", directory.path());
  EXPECT_EQ(full.exitCode, 1);
  ProcessResult open = runProcess({buildPath("meldix-unpack"), "-p", "K.EXE", "README"}, "", directory.path());
  EXPECT_EQ(open.exitCode, 0);
  EXPECT_EQ(open.standardOutput, "data");
}

}  // namespace
