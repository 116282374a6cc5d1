// The Windows build's meldix.exe under Wine against build/meldix where the
// member's place already holds something: a hard link, a symbolic link (to a
// file, or dangling), a read-only file, a folder. Both runs start from copies
// of one folder and must end alike: the same transcript (the program's own
// path aside), exit code and entries, a link still a link or replaced by a
// plain file, and what lies outside the output folder untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tests/support/Wine.h"

namespace fs = std::filesystem;

namespace {

// The case's folder: run/ holds TEST.EXE (one stored member, A.TXT) and is
// where the program runs; elsewhere/ holds the files links lead to.
struct PlaceCase {
  std::string label;
  std::function<void(const std::string& root)> prepare;
  std::vector<std::string> words;
  std::string input;
  int expectedExit;
  // Root writes any file on Linux, so build/meldix run as root replaces a
  // read-only file, which Windows keeps whoever runs the program: then the
  // Windows run must keep it, as DOS does, and fail the create.
  bool rootOnLinuxDiffers = false;
};

void writeIn(const std::string& root, const std::string& name, const std::string& text) {
  writeFile(root + "/" + name, text);
}

const std::vector<PlaceCase>& placeCases() {
  static const std::vector<PlaceCase> CASES = {
      {"nothing_there", [](const std::string&) {}, {}, "", 0},
      {"a_file_kept_by_no", [](const std::string& root) { writeIn(root, "run/A.TXT", "old"); }, {}, "n\r\n", 1},
      {"a_file_replaced_by_yes", [](const std::string& root) { writeIn(root, "run/A.TXT", "old"); }, {}, "y\r\n", 0},
      {"a_hard_link_replaced_with_reuse",
       [](const std::string& root) {
         writeIn(root, "elsewhere/other.txt", "keep me");
         link((root + "/elsewhere/other.txt").c_str(), (root + "/run/A.TXT").c_str());
       },
       {"/R"},
       "",
       0},
      {"a_symbolic_link_replaced_with_reuse",
       [](const std::string& root) {
         writeIn(root, "elsewhere/victim.txt", "keep me");
         symlink("../elsewhere/victim.txt", (root + "/run/A.TXT").c_str());
       },
       {"/R"},
       "",
       0},
      {"a_symbolic_link_kept_by_no",
       [](const std::string& root) {
         writeIn(root, "elsewhere/victim.txt", "keep me");
         symlink("../elsewhere/victim.txt", (root + "/run/A.TXT").c_str());
       },
       {},
       "n\r\n",
       1},
      {"a_dangling_symbolic_link_replaced_with_reuse",
       [](const std::string& root) { symlink("../elsewhere/missing.txt", (root + "/run/A.TXT").c_str()); },
       {"/R"},
       "",
       0},
      {"a_read_only_file_with_reuse",
       [](const std::string& root) {
         writeIn(root, "run/A.TXT", "read only");
         chmod((root + "/run/A.TXT").c_str(), 0444);
       },
       {"/R"},
       "",
       1,
       true},
      // The program's own file under the member's name: known by its
      // identity (volume serial number and file index on Windows).
      {"a_hard_link_to_the_program",
       [](const std::string& root) { link((root + "/run/TEST.EXE").c_str(), (root + "/run/A.TXT").c_str()); },
       {"/R"},
       "",
       2},
      {"a_folder", [](const std::string& root) { fs::create_directory(root + "/run/A.TXT"); }, {"/R"}, "", 1},
  };
  return CASES;
}

// Every entry below root: a file by its contents, a link by where it leads,
// a folder by its name, the program aside.
std::map<std::string, std::string> entriesBelow(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).generic_string();
    if (name == "run/TEST.EXE") continue;
    if (entry.is_symlink()) {
      entries[name] = "link to " + fs::read_symlink(entry.path()).generic_string();
    } else if (entry.is_directory()) {
      entries[name] = "folder";
    } else {
      struct stat status;
      stat(entry.path().c_str(), &status);
      entries[name] = readFile(entry.path().string()) + ((status.st_mode & 0200) == 0 ? " (read-only)" : "");
    }
  }
  return entries;
}

struct PlaceOutcome {
  ProcessResult result;
  std::map<std::string, std::string> entries;
};

PlaceOutcome runCase(const PlaceCase& placeCase, const std::vector<std::string>& runner, bool onWine) {
  TemporaryDirectory root;
  fs::create_directory(root.file("run"));
  fs::create_directory(root.file("elsewhere"));
  writeFile(root.file("run/TEST.EXE"),
            textOf(selfExtractingFile(ArchiveBuilder().stored("A.TXT", bytesOf("member data\r\n")).end().bytes())));
  placeCase.prepare(root.path());
  std::string self = onWine ? wineDrivePath(root.file("run/TEST.EXE")) : root.file("run/TEST.EXE");
  std::vector<std::string> arguments = runner;
  arguments.push_back(self);
  arguments.insert(arguments.end(), placeCase.words.begin(), placeCase.words.end());
  PlaceOutcome outcome;
  outcome.result = onWine ? runUnderWine(arguments, placeCase.input, root.file("run"), true)
                          : runProcess(arguments, placeCase.input, root.file("run"));
  for (size_t at = outcome.result.standardOutput.find(self); at != std::string::npos;
       at = outcome.result.standardOutput.find(self, at))
    outcome.result.standardOutput.replace(at, self.size(), "<SELF>");
  outcome.entries = entriesBelow(root.path());
  return outcome;
}

class WindowsRunnerPlace : public ::testing::TestWithParam<size_t> {};

TEST_P(WindowsRunnerPlace, EndsAsTheLinuxBuildDoes) {
  std::string reason = wineUnavailableReason("meldix");
  if (!reason.empty()) GTEST_SKIP() << reason;
  const PlaceCase& placeCase = placeCases()[GetParam()];
  PlaceOutcome windows = runCase(placeCase, wineCommand("meldix"), true);
  if (placeCase.rootOnLinuxDiffers && geteuid() == 0) {
    const std::string failed = " - CREATE failed.\a";
    const std::string& said = windows.result.standardOutput;
    EXPECT_TRUE(said.size() >= failed.size() && said.substr(said.size() - failed.size()) == failed) << said;
    EXPECT_EQ(windows.result.exitCode, placeCase.expectedExit);
    EXPECT_EQ(windows.entries["run/A.TXT"], "read only (read-only)");
    return;
  }
  PlaceOutcome linux = runCase(placeCase, {buildPath("meldix")}, false);
  EXPECT_EQ(linux.result.exitCode, placeCase.expectedExit) << linux.result.standardOutput;
  EXPECT_EQ(windows.result.exitCode, linux.result.exitCode);
  EXPECT_EQ(windows.result.standardOutput, linux.result.standardOutput);
  EXPECT_EQ(windows.entries, linux.entries);
}

INSTANTIATE_TEST_SUITE_P(Wine, WindowsRunnerPlace, ::testing::Range(size_t{0}, placeCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& row) { return placeCases()[row.param].label; });

}  // namespace
