// The Windows build's tools under Wine against the Linux build's, on the same
// files: the same standard output and exit code, the same files written,
// byte for byte; standard error the same but for its line ends (CR LF on
// Windows) and the system's own error texts, which the table of platform
// differences lists. Each row runs once on each side, each side in a copy of
// the same folder; SOURCE_DATE_EPOCH dates every packed file alike, as the
// copies' own times differ.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tests/support/Wine.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  std::string label;
  std::string tool;                // meldix-list, meldix-sfx
  std::vector<std::string> words;  // run in the row's folder
  int expectedExit;
};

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
}

struct Outcome {
  ProcessResult result;
  std::map<std::string, std::string> files;  // every file afterwards, by its path in the folder
};

Outcome runIn(const std::string& original, const std::vector<std::string>& command, const ToolRun& run, bool onWine) {
  TemporaryDirectory copy;
  fs::copy(original, copy.path(), fs::copy_options::recursive);
  std::vector<std::string> arguments = command;
  arguments.insert(arguments.end(), run.words.begin(), run.words.end());
  Outcome outcome;
  outcome.result = onWine ? runUnderWine(arguments, "", copy.path()) : runProcess(arguments, "", copy.path());
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(copy.path())) {
    if (entry.is_regular_file())
      outcome.files[fs::relative(entry.path(), copy.path()).generic_string()] = readFile(entry.path().string());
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
}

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
        runProcess({programOnPath("wine"), directory.file("meldix.exe"), "T.EXE", "/Q"}, "", directory.path());
    const std::string before = "\r\nUnpacker has been corrupted!   [", behind = "]\r\n\a";
    const std::string& said = result.standardOutput;
    EXPECT_TRUE(said.size() == before.size() + 4 + behind.size() && said.rfind(before, 0) == 0 &&
                said.substr(before.size() + 4) == behind)
        << damage.what << ": " << said;
    EXPECT_EQ(result.exitCode, 1) << damage.what;
  }
  // And the undamaged program runs.
  ProcessResult intact = runProcess({programOnPath("wine"), program, "T.EXE", "/T"}, "", directory.path());
  EXPECT_EQ(intact.exitCode, 0) << intact.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(Wine, WindowsTools, ::testing::Range(size_t{0}, toolRuns().size()),
                         [](const ::testing::TestParamInfo<size_t>& row) { return toolRuns()[row.param].label; });

}  // namespace
