// The Windows build's tools under Wine against the Linux build's, on the same
// files: the same standard output and exit code, the same files and folders
// written, byte for byte (and for the rows that extract, each file's time as
// Wine set it); standard error the same but for its line ends (CR LF on
// Windows) and the system's own error texts, which the table of platform
// differences lists. Each row runs once on each side, each side in a copy of
// the same folder that keeps the files' times; SOURCE_DATE_EPOCH dates every
// packed file alike.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <thread>

#include "tests/support/FolderTree.h"
#include "tests/support/Process.h"
#include "tests/support/Terminal.h"
#include "tests/support/TestArchive.h"
#include "tests/support/Wine.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  std::string label;
  std::string tool;                // meldix-list, meldix-sfx
  std::vector<std::string> words;  // run in the row's folder
  int expectedExit;
  bool dated = false;              // the files' times are compared too
  std::string standardInput = "";  // the answers it reads
  std::string inputFile = "";      // if set: the file given as standard input instead
};

// 40 levels, 360 characters: past the 260 of a path on Windows without
// long paths.
std::string longPath() {
  std::string path;
  for (int level = 1; level <= 40; ++level)
    path += "LEVEL" + std::string(level < 10 ? "00" : "0") + std::to_string(level) + (level < 40 ? "\\" : "");
  return path;
}

// The folder every row starts from: a file packed by the Linux meldix-pack
// with every method the packer picks, a damaged copy, a scrambled one, its
// bare archive, and one without an end marker.
const std::vector<ToolRun>& toolRuns() {
  static const std::vector<ToolRun> RUNS = {
      {"list", "meldix-list", {"KIT.EXE"}, 0},
      {"list_json", "meldix-list", {"--json", "KIT.EXE", "DAMAGED.EXE"}, 0},
      {"list_verify", "meldix-list", {"--verify", "KIT.EXE"}, 0},
      {"list_verify_damaged", "meldix-list", {"--verify", "DAMAGED.EXE"}, 1},
      {"list_verify_password", "meldix-list", {"--verify", "-P", "Secret", "SECRET.EXE"}, 0},
      {"list_verify_password_missing", "meldix-list", {"--verify", "SECRET.EXE"}, 2},
      {"list_extract_archive", "meldix-list", {"--extract-archive", "KIT.EXE", "OUT.ARC"}, 0},
      {"list_extract_archive_over_itself", "meldix-list", {"--extract-archive", "KIT.EXE", "KIT.EXE"}, 1},
      {"list_missing_file", "meldix-list", {"NOSUCH.EXE"}, 1},
      {"list_usage", "meldix-list", {"--no-such-option"}, 2},
      {"sfx", "meldix-sfx", {"NEW.EXE", "KIT.ARC"}, 0},
      {"sfx_386", "meldix-sfx", {"--cpu=386", "NEW.EXE", "KIT.ARC"}, 0},
      {"sfx_over_an_existing_file", "meldix-sfx", {"OLD.EXE", "KIT.ARC"}, 0},
      {"sfx_non_ascii_name", "meldix-sfx", {"R\xC3\xA9sum\xC3\xA9.EXE", "KIT.ARC"}, 0},
      {"sfx_no_end_marker", "meldix-sfx", {"NEW.EXE", "NOEND.ARC"}, 1},
      {"sfx_into_a_folder", "meldix-sfx", {"SUB\\NEW.EXE", "KIT.ARC"}, 0},
      {"pack", "meldix-pack", {"-q", "NEW.EXE", "README.TXT", "DATA.BIN", "BIG.DOC"}, 0},
      {"pack_with_notes", "meldix-pack", {"NEW.EXE", "README.TXT", "DATA.BIN"}, 0},
      {"pack_method_8_one_job", "meldix-pack", {"-q", "-m", "8", "-j", "1", "NEW.EXE", "BIG.DOC"}, 0},
      {"pack_password_386", "meldix-pack", {"-q", "-P", "Secret", "--cpu=386", "NEW.EXE", "README.TXT"}, 0},
      {"pack_a_tree", "meldix-pack", {"-q", "NEW.EXE", "TREE"}, 0},
      {"pack_a_tree_flat_excluding", "meldix-pack", {"-q", "--flat", "-x", "*.bin", "NEW.EXE", "TREE"}, 0},
      {"pack_long_names", "meldix-pack", {"-q", "-8", "-L", "NAMES.TXT", "NEW.EXE", "LONG"}, 0},
      {"pack_over_an_input", "meldix-pack", {"-q", "README.TXT", "README.TXT"}, 1},
      {"pack_a_missing_input", "meldix-pack", {"-q", "NEW.EXE", "NOSUCH.TXT"}, 1},
      {"pack_nothing", "meldix-pack", {}, 2},
      {"unpack_list", "meldix-unpack", {"-l", "KIT.EXE"}, 0},
      {"unpack_list_verbose_tree", "meldix-unpack", {"-v", "FOLDERS.EXE"}, 0},
      {"unpack_list_json", "meldix-unpack", {"--json", "KIT.EXE", "README.TXT"}, 0},
      {"unpack_names_only_long_names", "meldix-unpack", {"-1", "LONG.EXE"}, 0},
      {"unpack_test", "meldix-unpack", {"-t", "KIT.EXE"}, 0},
      {"unpack_test_damaged", "meldix-unpack", {"-t", "DAMAGED.EXE"}, 1},
      {"unpack_test_password", "meldix-unpack", {"-t", "-P", "Secret", "SECRET.EXE"}, 0},
      {"unpack_to_standard_output", "meldix-unpack", {"-p", "KIT.EXE"}, 0},
      {"unpack_to_standard_output_one", "meldix-unpack", {"-p", "KIT.EXE", "data.bin"}, 0},
      {"unpack_into_a_folder", "meldix-unpack", {"-d", "OUT", "KIT.EXE"}, 0, true},
      {"unpack_into_new_folders", "meldix-unpack", {"-d", "NEW\\DEEPER", "KIT.EXE"}, 0, true},
      {"unpack_the_folders_tree", "meldix-unpack", {"-q", "-d", "OUT", "FOLDERS.EXE"}, 0, true},
      {"unpack_a_small_tree_chosen", "meldix-unpack", {"-d", "OUT", "SMALL.EXE", "sub/*"}, 0, true},
      {"unpack_a_tree_lower_case", "meldix-unpack", {"-L", "-d", "OUT", "SMALL.EXE"}, 0, true},
      {"unpack_a_file_in_a_folders_place", "meldix-unpack", {"-d", "BLOCKED", "SMALL.EXE"}, 1, true},
      {"unpack_into_a_file", "meldix-unpack", {"-d", "OLD.EXE", "KIT.EXE"}, 1},
      {"unpack_long_names", "meldix-unpack", {"-d", "OUT", "LONG.EXE"}, 0, true},
      {"unpack_dos_names", "meldix-unpack", {"--dos-names", "-d", "OUT", "LONG.EXE"}, 0, true},
      {"unpack_text_line_ends", "meldix-unpack", {"-a", "-d", "OUT", "SMALL.EXE"}, 0, true},
      {"unpack_excluding_case_sensitive", "meldix-unpack", {"-C", "-d", "OUT", "-x", "*.BIN", "KIT.EXE", "*"}, 0, true},
      {"unpack_password", "meldix-unpack", {"-P", "Secret", "-d", "OUT", "SECRET.EXE"}, 0, true},
      {"unpack_password_missing", "meldix-unpack", {"-d", "OUT", "SECRET.EXE"}, 1, true},
      {"unpack_damaged_kept_broken", "meldix-unpack", {"--keep-broken", "-d", "OUT", "DAMAGED.EXE"}, 1, true},
      {"unpack_over_existing_no_answer", "meldix-unpack", {"KIT.EXE"}, 1, true},
      {"unpack_over_existing_answered", "meldix-unpack", {"KIT.EXE"}, 0, true, "y\nn\nr\nRENAMED.DOC\n"},
      {"unpack_over_existing_all", "meldix-unpack", {"KIT.EXE"}, 0, true, "A\n"},
      {"unpack_over_existing_replaced", "meldix-unpack", {"-o", "KIT.EXE"}, 0, true},
      {"unpack_over_existing_kept", "meldix-unpack", {"-n", "KIT.EXE"}, 0, true},
      {"unpack_over_a_read_only_file", "meldix-unpack", {"-o", "-d", "READONLY", "KIT.EXE"}, 0, true},
      {"unpack_freshen", "meldix-unpack", {"-f", "-d", "STALE", "KIT.EXE"}, 0, true},
      {"unpack_update", "meldix-unpack", {"-u", "-d", "STALE", "KIT.EXE"}, 0, true},
      {"unpack_over_a_link", "meldix-unpack", {"-o", "-d", "LINKED", "KIT.EXE"}, 0, true},
      {"unpack_over_the_file_read", "meldix-unpack", {"-o", "-d", "SELF", "KIT.EXE"}, 1, true},
      {"unpack_from_standard_input", "meldix-unpack", {"-d", "OUT", "-"}, 0, true, "", "KIT.EXE"},
      {"unpack_several_files", "meldix-unpack", {"-l", "K*.EXE"}, 0},
      {"unpack_into_a_long_path", "meldix-unpack", {"-d", longPath(), "FOLDERS.EXE"}, 0, true},
      {"unpack_missing_file", "meldix-unpack", {"NOSUCH.EXE"}, 2},
      {"unpack_no_member_matches", "meldix-unpack", {"-d", "OUT", "KIT.EXE", "NOSUCH.*"}, 1, true},
      {"unpack_usage", "meldix-unpack", {"-o", "-n", "KIT.EXE"}, 2},
  };
  return RUNS;
}

// Where Windows itself differs: the system's error texts. The output and
// the messages hold the Windows text in place of the Linux one.
struct PlatformDifference {
  std::string label;
  std::string linuxText;
  std::string windowsText;
};

const std::vector<PlatformDifference>& platformDifferences() {
  static const std::vector<PlatformDifference> DIFFERENCES = {
      {"list_missing_file", "No such file or directory", "File not found"},
      {"pack_a_missing_input", "No such file or directory", "File not found"},
      {"unpack_missing_file", "No such file or directory", "File not found"},
  };
  return DIFFERENCES;
}

void makeFolder(const std::string& folder) {
  std::map<std::string, Bytes> inputs = {
      {"README.TXT", sampleText(30000, 1)}, {"DATA.BIN", sampleBinary(40000, 2)}, {"BIG.DOC", sampleText(90000, 3)}};
  for (const auto& [name, bytes] : inputs) writeFile(folder + "/" + name, textOf(bytes));
  auto pack = [&](const std::vector<std::string>& options, const std::string& output) {
    std::vector<std::string> arguments = {buildPath("meldix-pack"), "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(output);
    for (const auto& [name, bytes] : inputs) arguments.push_back(name);
    ProcessResult result = runProcess(arguments, "", folder);
    if (result.exitCode != 0) throw std::runtime_error("meldix-pack: " + result.standardError);
  };
  pack({}, "KIT.EXE");
  pack({"-P", "Secret"}, "SECRET.EXE");
  std::string kit = readFile(folder + "/KIT.EXE");
  std::string damaged = kit;
  damaged[damaged.size() - 100] ^= 0x55;
  writeFile(folder + "/DAMAGED.EXE", damaged);
  std::string archive = kit.substr(testStub().fileSize);
  writeFile(folder + "/KIT.ARC", archive);
  writeFile(folder + "/NOEND.ARC", archive.substr(0, archive.size() - 2));
  writeFile(folder + "/OLD.EXE", "old file");
  fs::create_directory(folder + "/SUB");
  // A tree of folders (one empty), and names that only a name list keeps.
  fs::create_directories(folder + "/TREE/SUB/DEEPER");
  fs::create_directories(folder + "/TREE/EMPTY");
  writeFile(folder + "/TREE/TOP.TXT", "top\r\n");
  writeFile(folder + "/TREE/DATA.BIN", textOf(sampleBinary(5000, 4)));
  writeFile(folder + "/TREE/SUB/MIDDLE.TXT", textOf(sampleText(3000, 5)));
  writeFile(folder + "/TREE/SUB/DEEPER/LOW.TXT", "low\r\n");
  fs::create_directory(folder + "/LONG");
  writeFile(folder + "/LONG/R\xC3\xA9sum\xC3\xA9 caf\xC3\xA9.txt", "accents\r\n");
  writeFile(folder + "/LONG/a rather long file name.text", "long\r\n");
  writeFile(folder + "/LONG/notes.txt", "case\r\n");
  // What meldix-unpack reads: the tree of the folders acceptance (each file
  // dated apart, two seconds being the format's step), the small tree, the
  // long names, and the places its files go: a file where a folder of the
  // tree goes, a read-only file, files older than the members.
  const HostTree tree = sampleTree();
  writeHostTree(folder + "/FOLDERS", tree, 1700000000);
  time_t when = 1700000000;
  for (const auto& [path, bytes] : tree) {
    if (path.back() == '/') continue;
    when += 2 * 3607;
    struct timeval both[2] = {{when, 0}, {when, 0}};
    utimes((folder + "/FOLDERS/" + path).c_str(), both);
  }
  auto packOf = [&](const std::vector<std::string>& words) {
    std::vector<std::string> arguments = {buildPath("meldix-pack"), "-q"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    ProcessResult result = runProcess(arguments, "", folder);
    if (result.exitCode != 0) throw std::runtime_error("meldix-pack: " + result.standardError);
  };
  packOf({"FOLDERS.EXE", "FOLDERS"});
  packOf({"SMALL.EXE", "TREE"});
  packOf({"-8", "-L", "NAMES.TXT", "LONG.EXE", "LONG"});
  fs::create_directories(folder + "/BLOCKED");
  writeFile(folder + "/BLOCKED/SUB", "a file where a folder goes");
  fs::create_directories(folder + "/READONLY");
  writeFile(folder + "/READONLY/README.TXT", "read-only");
  chmod((folder + "/READONLY/README.TXT").c_str(), 0444);
  fs::create_directories(folder + "/STALE");
  for (const char* name : {"README.TXT", "BIG.DOC"}) {
    writeFile(folder + "/STALE/" + name, "stale");
    struct timeval old[2] = {{946684800, 0}, {946684800, 0}};
    utimes((folder + "/STALE/" + name).c_str(), old);
  }
  // A member's place holds a symbolic link: the link is replaced, never
  // written through.
  fs::create_directories(folder + "/LINKED");
  fs::create_symlink("../OLD.EXE", folder + "/LINKED/README.TXT");
  // A member's place holds the file being read, by another name.
  fs::create_directories(folder + "/SELF");
  fs::create_hard_link(folder + "/KIT.EXE", folder + "/SELF/README.TXT");
}

struct Outcome {
  ProcessResult result;
  // Every file afterwards by its path in the folder, every folder by its
  // path and a slash, every link by its path and an arrow.
  std::map<std::string, std::string> files;
  std::map<std::string, time_t> times;  // each file's modification time
  std::map<std::string, bool> writable;
};

// A copy that keeps the files' times, read-only files and hard links, as cp -a does.
void copyKeepingTimes(const std::string& from, const std::string& to) {
  ProcessResult copied = runProcess({programOnPath("cp"), "-a", from + "/.", to});
  if (copied.exitCode != 0) throw std::runtime_error("cp -a: " + copied.standardError);
}

Outcome runIn(const std::string& original, const std::vector<std::string>& command, const ToolRun& run, bool onWine) {
  TemporaryDirectory copy;
  copyKeepingTimes(original, copy.path());
  std::vector<std::string> arguments = command;
  arguments.insert(arguments.end(), run.words.begin(), run.words.end());
  std::string input = run.inputFile.empty() ? run.standardInput : readFile(copy.file(run.inputFile));
  Outcome outcome;
  outcome.result = onWine ? runUnderWine(arguments, input, copy.path()) : runProcess(arguments, input, copy.path());
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(copy.path())) {
    std::string path = fs::relative(entry.path(), copy.path()).generic_string();
    if (entry.is_symlink()) {
      outcome.files[path + " ->"] = fs::read_symlink(entry.path()).generic_string();
      continue;
    }
    if (entry.is_directory()) outcome.files[path + "/"] = "";
    if (!entry.is_regular_file()) continue;
    outcome.files[path] = readFile(entry.path().string());
    struct stat status;
    if (stat(entry.path().c_str(), &status) == 0) {
      outcome.times[path] = status.st_mtime;
      outcome.writable[path] = (status.st_mode & 0200) != 0;
    }
  }
  return outcome;
}

std::string withLinuxLineEnds(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text;
}

class WindowsTools : public ::testing::TestWithParam<size_t> {};

TEST_P(WindowsTools, SameOutputExitCodeAndFilesAsTheLinuxTools) {
  const ToolRun& run = toolRuns()[GetParam()];
  std::string reason = wineUnavailableReason(run.tool);
  if (!reason.empty()) GTEST_SKIP() << reason;
  static TemporaryDirectory folder;
  static bool made = false;
  if (!made) {
    makeFolder(folder.path());
    setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
    made = true;
  }
  // A backslash parts folders on Windows alone: Linux is given the slash.
  ToolRun onLinux = run;
  for (std::string& word : onLinux.words) std::replace(word.begin(), word.end(), '\\', '/');
  Outcome linux = runIn(folder.path(), {buildPath(run.tool)}, onLinux, false);
  Outcome windows = runIn(folder.path(), wineCommand(run.tool), run, true);
  EXPECT_EQ(linux.result.exitCode, run.expectedExit) << linux.result.standardError;
  EXPECT_EQ(windows.result.exitCode, linux.result.exitCode);
  std::string expectedOutput = linux.result.standardOutput;
  std::string expectedError = linux.result.standardError;
  for (const PlatformDifference& difference : platformDifferences()) {
    if (difference.label != run.label) continue;
    bool found = false;
    for (std::string* text : {&expectedOutput, &expectedError}) {
      for (size_t at = text->find(difference.linuxText); at != std::string::npos;
           at = text->find(difference.linuxText, at + difference.windowsText.size())) {
        text->replace(at, difference.linuxText.size(), difference.windowsText);
        found = true;
      }
    }
    EXPECT_TRUE(found) << "the Linux tool no longer says \"" << difference.linuxText << "\"";
  }
  EXPECT_EQ(windows.result.standardOutput, expectedOutput);
  EXPECT_EQ(withLinuxLineEnds(windows.result.standardError), expectedError);
  EXPECT_EQ(windows.files, linux.files);
  if (run.dated) {
    EXPECT_EQ(windows.times, linux.times);
    EXPECT_EQ(windows.writable, linux.writable);
  }
}

// Long names that are not ASCII, one beyond the 16-bit characters (a pair
// of UTF-16 surrogates on Windows), survive both ways: packed under Wine from
// their UTF-8 names into the same bytes as on Linux, and unpacked from that
// file under Wine and on Linux, and from the Linux file under Wine, to the
// same names and bytes.
TEST(WindowsUnpack, NonAsciiLongNamesSurviveBothWays) {
  std::string reason = wineUnavailableReason("meldix-unpack");
  if (!reason.empty()) GTEST_SKIP() << reason;
  setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
  TemporaryDirectory directory;
  const std::map<std::string, std::string> files = {
      {"R\xC3\xA9sum\xC3\xA9 caf\xC3\xA9.txt", "accents\r\n"},
      {"\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.doc", "greek"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80.text", "beyond the 16-bit characters"},
      {"plain.txt", "plain"},
  };
  // Each side packs in a folder of its own, so that both files carry the
  // same self-name.
  auto packed = [&](const std::vector<std::string>& command, const std::string& side, bool onWine) {
    const std::string folder = directory.file(side);
    fs::create_directories(folder + "/LONG");
    for (const auto& [name, bytes] : files) writeFile(folder + "/LONG/" + name, bytes);
    std::vector<std::string> arguments = command;
    arguments.insert(arguments.end(), {"-q", "-8", "-L", "NAMES.TXT", "KIT.EXE", "LONG"});
    ProcessResult result = onWine ? runUnderWine(arguments, "", folder) : runProcess(arguments, "", folder);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    return readFile(folder + "/KIT.EXE");
  };
  EXPECT_TRUE(packed(wineCommand("meldix-pack"), "wine", true) == packed({buildPath("meldix-pack")}, "linux", false))
      << "the file packed under Wine differs from the Linux one";
  struct Unpacking {
    const char* what;
    std::vector<std::string> command;
    const char* side;  // whose file
    bool onWine;
  };
  int round = 0;
  for (const Unpacking& unpacking :
       {Unpacking{"Wine's file on Linux", {buildPath("meldix-unpack")}, "wine", false},
        Unpacking{"Wine's file under Wine", wineCommand("meldix-unpack"), "wine", true},
        Unpacking{"Linux's file under Wine", wineCommand("meldix-unpack"), "linux", true}}) {
    SCOPED_TRACE(unpacking.what);
    const std::string out = "out-" + std::to_string(++round);
    std::vector<std::string> arguments = unpacking.command;
    arguments.insert(arguments.end(), {"-q", "-d", out, std::string(unpacking.side) + "/KIT.EXE"});
    ProcessResult result =
        unpacking.onWine ? runUnderWine(arguments, "", directory.path()) : runProcess(arguments, "", directory.path());
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory.file(out)))
      found[entry.path().filename().string()] = readFile(entry.path().string());
    EXPECT_EQ(found, files);
  }
}

// The Windows zip, made twice from the same build a second apart (so that
// the staged copies' own times differ), is the same bytes; its entries come
// in name order, each dated by SOURCE_DATE_EPOCH, with no extra field but
// the modification time alone (0x5455 with its flag 1 and nothing behind)
// and a fixed owner (0x7875).
TEST(WindowsPackage, TheZipIsTheSameBytesEachTimeItIsMade) {
  const std::string arguments = windowsBuildFile("pack-zip.cmake-arguments");
  if (!fs::exists(arguments)) GTEST_SKIP() << "there is no Windows build beside this build (scripts/windows-build)";
  std::vector<std::string> command = {programOnPath("cmake")};
  const std::string lines = readFile(arguments);
  for (size_t start = 0, end; start < lines.size(); start = end + 1) {
    end = lines.find('\n', start);
    command.push_back(lines.substr(start, end - start));
  }
  command.push_back("-P");
  command.push_back(std::string(MELDIX_SOURCE_DIR) + "/cmake/PackZip.cmake");
  setenv("SOURCE_DATE_EPOCH", "1000000000", 1);
  TemporaryDirectory directory;
  auto made = [&](const std::string& name) {
    std::vector<std::string> words = command;
    words.insert(words.begin() + 1, "-DZIP=" + directory.file(name));
    ProcessResult result = runProcess(words);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    return readFile(directory.file(name));
  };
  const std::string first = made("first.zip");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string second = made("second.zip");
  EXPECT_TRUE(first == second) << "the two zips differ";
  // The central directory, entry by entry.
  auto word = [&](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(first[at + i]);
    return value;
  };
  std::vector<std::string> names;
  for (size_t at = first.find("PK\x01\x02"); at != std::string::npos && at + 46 <= first.size();
       at = first.find("PK\x01\x02", at + 46)) {
    size_t nameLength = word(at + 28, 2), extraLength = word(at + 30, 2);
    std::string name = first.substr(at + 46, nameLength);
    names.push_back(name);
    // 2001-09-09 01:46:40 UTC as DOS packs it.
    EXPECT_EQ(word(at + 12, 2), uint32_t{1 << 11 | 46 << 5 | 40 / 2}) << name;
    EXPECT_EQ(word(at + 14, 2), uint32_t{(2001 - 1980) << 9 | 9 << 5 | 9}) << name;
    for (size_t field = at + 46 + nameLength; field + 4 <= at + 46 + nameLength + extraLength;
         field += 4 + word(field + 2, 2)) {
      uint32_t id = word(field, 2), size = word(field + 2, 2);
      EXPECT_TRUE(id == 0x5455 || id == 0x7875) << name << ": extra field " << id;
      if (id == 0x5455) {
        EXPECT_TRUE(size == 5 && first[field + 4] == 1) << name << ": times beyond the modification time";
      }
    }
  }
  const std::string top = "meldix-" + std::string(MELDIX_VERSION) + "-windows-x86_64";
  std::vector<std::string> expected = {top + "/"};
  for (const char* name : {"LICENSE", "README.md", "meldix-list.exe", "meldix-pack.exe", "meldix-sfx.exe",
                           "meldix-unpack.exe", "meldix.exe"})
    expected.push_back(top + "/" + name);
  EXPECT_EQ(names, expected);
}

// meldix-unpack.exe at a console: Wine run in a terminal (tmux) gives the
// program a console on it, so the question is answered there, the password
// is typed there and not shown, and Ctrl-C in the middle of a member removes
// its temporary file and ends the program with Windows' own exit code for it
// (STATUS_CONTROL_C_EXIT, whose low byte, 58, the shell sees).
TEST(WindowsConsole, TheQuestionThePasswordAndCtrlCAtAConsole) {
  std::string reason = wineUnavailableReason("meldix-unpack");
  if (!reason.empty()) GTEST_SKIP() << reason;
  if (!Terminal::available()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
  TemporaryDirectory directory;
  auto pack = [&](const std::vector<std::string>& words) {
    std::vector<std::string> arguments = {buildPath("meldix-pack"), "-q"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    ASSERT_EQ(runProcess(arguments, "", directory.path()).exitCode, 0);
  };
  writeFile(directory.file("A.TXT"), "new");
  writeFile(directory.file("B.TXT"), "second");
  pack({"KIT.EXE", "A.TXT", "B.TXT"});
  pack({"-P", "Sesame", "S.EXE", "B.TXT"});
  // Stored, so that the member takes its time to write under Wine.
  writeFile(directory.file("BIG.BIN"), textOf(sampleBinary(size_t{120} << 20, 7)));
  pack({"-m", "1", "BIG.EXE", "BIG.BIN"});
  fs::remove(directory.file("BIG.BIN"));
  writeFile(directory.file("A.TXT"), "old");
  std::string unpack;
  for (const std::string& word : wineCommand("meldix-unpack")) unpack += "'" + word + "' ";
  struct Row {
    const char* label;
    std::string words;
    std::string prompt;  // awaited before the keys
    std::string keys;    // typed, or with C- a key pressed
    std::string exit;
  };
  const Row rows[] = {
      {"the question", "-d . KIT.EXE", "replace it? [y]es, [n]o, [A]ll, [N]one, [r]ename:", "A", "exit=0"},
      {"the password", "-d out S.EXE", "meldix-unpack: password:", "sesame", "exit=0"},
      {"Ctrl-C", "-d big BIG.EXE", "% BIG.BIN", "C-c", "exit=58"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Terminal terminal(directory.path());
    // The command line shows "exit"=$?, so that exit= is the run's alone.
    terminal.type(unpack + row.words + "; echo \"exit\"=$?");
    terminal.enter();
    ASSERT_TRUE(terminal.waitForOnScreen(row.prompt)) << terminal.screen();
    if (row.keys.rfind("C-", 0) == 0) {
      terminal.press(row.keys);
    } else {
      terminal.type(row.keys);
      terminal.enter();
    }
    ASSERT_TRUE(terminal.waitForOnScreen("exit=")) << terminal.screen();
    EXPECT_NE(terminal.screen().find(row.exit), std::string::npos) << terminal.screen();
    if (row.keys == "sesame") {
      EXPECT_EQ(terminal.screen().find("sesame"), std::string::npos) << "the password was shown: " << terminal.screen();
    }
  }
  EXPECT_EQ(readFile(directory.file("A.TXT")), "new");
  EXPECT_EQ(readFile(directory.file("out/B.TXT")), "second");
  EXPECT_EQ(namesIn(directory.file("big")), std::vector<std::string>{}) << "Ctrl-C left a file behind";
}

// What Wine cannot show, each said as a skip with its reason: the rules
// stand in the code and in the Linux tests of the same rule, but no run here
// can show them on Windows.
class WindowsUnshown : public ::testing::TestWithParam<size_t> {};

struct Unshown {
  std::string label;
  std::string reason;
};

const std::vector<Unshown>& unshown() {
  static const std::vector<Unshown> ROWS = {
      {"the_progress_line_on_a_console",
       "Wine's console on a terminal writes the escape sequences of the progress line as text, where a Windows "
       "console with virtual terminal processing carries them out (the question, the password and Ctrl-C at a "
       "console are shown, in WindowsConsole)"},
      {"ctrl_break_and_closing_the_console",
       "tmux can send Wine's console Ctrl-C but neither Ctrl-Break nor the closing of a console window, which the "
       "same handler takes"},
      {"share_modes_of_other_programs",
       "the programs beside the tools under Wine are Linux processes, which hold no Windows share modes: a member's "
       "place held open by another program without FILE_SHARE_DELETE is not shown"},
      {"a_link_in_a_folders_place",
       "Wine 8 shows a Linux symbolic link as what it leads to, never as a reparse point, so the refusal of a link "
       "or junction in a folder's place is not shown (it is on Linux, in UnpackTree)"},
      {"long_paths_past_wines_limits",
       "Wine sets no limit of 260 characters on a path, so the 360-character row (unpack_into_a_long_path) passes "
       "with or without the manifest's longPathAware; paths past Wine's own limits are not tried"},
  };
  return ROWS;
}

TEST_P(WindowsUnshown, IsSkippedWithItsReason) { GTEST_SKIP() << unshown()[GetParam()].reason; }

INSTANTIATE_TEST_SUITE_P(Wine, WindowsUnshown, ::testing::Range(size_t{0}, unshown().size()),
                         [](const ::testing::TestParamInfo<size_t>& row) { return unshown()[row.param].label; });

// The Windows build's meldix.exe tests its own image as the Linux build
// does: a changed byte of its message texts, of its CRC table or of code
// that start-up does not run ends the run with the DOS program's message.
// The code's place is the function's address from the symbols mingw-w64's
// nm reads, turned into a file offset by the PE section table.
size_t fileOffsetOfAddress(const std::string& image, uint64_t address) {
  auto word = [&](size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(image[at + i]);
    return value;
  };
  size_t pe = word(0x3C, 4);
  uint64_t base = word(pe + 24 + 24, 8);  // the optional header's ImageBase
  size_t table = pe + 24 + word(pe + 20, 2);
  for (size_t i = 0; i < word(pe + 6, 2); ++i) {
    size_t section = table + i * 40;
    uint64_t start = base + word(section + 12, 4), size = word(section + 16, 4);
    if (address >= start && address < start + size) return word(section + 20, 4) + (address - start);
  }
  ADD_FAILURE() << "no section holds the address " << address;
  return 0;
}

TEST(WindowsRunner, CatchesADamagedMessageTableAndCode) {
  std::string reason = wineUnavailableReason("meldix");
  if (!reason.empty()) GTEST_SKIP() << reason;
  const std::string program = wineCommand("meldix")[1];
  std::string image = readFile(program);
  ProcessResult symbols = runProcess({programOnPath("x86_64-w64-mingw32-nm"), "--defined-only", program});
  size_t function = symbols.standardOutput.find(" T _Z12decodePackedv\n");
  ASSERT_NE(function, std::string::npos) << "nm found no decodePacked in " << program;
  size_t lineStart = symbols.standardOutput.rfind('\n', function) + 1;
  uint64_t address = std::stoull(symbols.standardOutput.substr(lineStart, function - lineStart), nullptr, 16);
  const char crcTableStart[] = {0x00, 0x00, char(0xC1), char(0xC0), char(0x81), char(0xC1), 0x40, 0x01};
  struct Damage {
    const char* what;
    size_t offset;
  };
  TemporaryDirectory directory;
  writeFile(directory.file("T.EXE"),
            textOf(selfExtractingFile(ArchiveBuilder().stored("A.TXT", bytesOf("a")).end().bytes(), "T.EXE")));
  for (Damage damage : {Damage{"message text", image.find("No matching file(s) found.")},
                        Damage{"CRC table", image.find(std::string(crcTableStart, 8)) + 5},
                        Damage{"code not run at start-up", fileOffsetOfAddress(image, address)}}) {
    ASSERT_LT(damage.offset, image.size()) << damage.what;
    std::string damaged = image;
    damaged[damage.offset] = static_cast<char>(damaged[damage.offset] ^ 0x20);
    writeFile(directory.file("meldix.exe"), damaged);
    ProcessResult result =
        runUnderWine({programOnPath("wine"), directory.file("meldix.exe"), "T.EXE", "/Q"}, "", directory.path(), true);
    const std::string before = "\r\nUnpacker has been corrupted!   [", behind = "]\r\n\a";
    const std::string& said = result.standardOutput;
    EXPECT_TRUE(said.size() == before.size() + 4 + behind.size() && said.rfind(before, 0) == 0 &&
                said.substr(before.size() + 4) == behind)
        << damage.what << ": " << said;
    EXPECT_EQ(result.exitCode, 1) << damage.what;
  }
  // And the undamaged program runs.
  ProcessResult intact = runUnderWine({programOnPath("wine"), program, "T.EXE", "/T"}, "", directory.path(), true);
  EXPECT_EQ(intact.exitCode, 0) << intact.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(Wine, WindowsTools, ::testing::Range(size_t{0}, toolRuns().size()),
                         [](const ::testing::TestParamInfo<size_t>& row) { return toolRuns()[row.param].label; });

}  // namespace
