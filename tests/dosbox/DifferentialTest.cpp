// Each DOS stub in DOSBox 0.74 and in DOSBox-X against build/meldix: the same
// self-extracting files and command lines give the same standard output (the
// program's own path aside), the same exit code and the same files. All runs
// of one stub on one emulator share one session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "tests/dosbox/DosboxHarness.h"
#include "tests/support/AwkwardNames.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tests/support/Wine.h"
#include "tools/common/Encoders.h"
#include "tools/common/SfxWriter.h"

namespace {

const std::map<std::string, Bytes>& memberFiles() {
  static const std::map<std::string, Bytes> FILES = {
      {"TEXT.TXT", sampleText(20000, 1)},
      {"RUNS.DAT", sampleBinary(30000, 2)},
      {"BIG.DOC", sampleText(70000, 3)},  // more than 64 KB: budgets and positions carry into the high word
  };
  return FILES;
}

// A stored member for each name, holding "member NAME", and a folder record
// for each "PATH\\" (a lone "\\" for the top).
Bytes folderArchive(const std::vector<std::string>& pieces) {
  return folderPiecesArchive(pieces, [](const std::string& name) { return bytesOf("member " + name + "\r\n"); });
}

const std::vector<std::string> FOLDER_TREE = {"TOP.TXT",     "DATA\\", "D.TXT", "DATA\\LEVEL1\\", "L.DAT", "EMPTY\\",
                                              "SOUND\\FX\\", "S.DAT",  "\\",    "LAST.TXT"};

// What FOLDER_TREE extracts to.
std::map<std::string, Bytes> folderTreeFiles() {
  std::map<std::string, Bytes> files;
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{{"TOP.TXT", "TOP.TXT"},
                                                                                   {"DATA/D.TXT", "D.TXT"},
                                                                                   {"DATA/LEVEL1/L.DAT", "L.DAT"},
                                                                                   {"SOUND/FX/S.DAT", "S.DAT"},
                                                                                   {"LAST.TXT", "LAST.TXT"}})
    files[path] = bytesOf("member " + name + "\r\n");
  files["EMPTY/"] = {};
  return files;
}

// The archive each case runs: "m1" to "m9" by meldix-pack with that method,
// the others made here.
struct RunCase {
  std::string label;
  std::string archive;
  std::vector<std::string> words;
  int expectedExit;
  bool extractsAll;                           // the folder ends with exactly the packed files
  std::map<std::string, std::string> before;  // files in the folder beforehand
  std::vector<std::string> folders;
  std::string input;  // standard input from a file; empty: the keyboard

  RunCase(std::string label_, std::string archive_, std::vector<std::string> words_, int expectedExit_,
          bool extractsAll_ = false, std::map<std::string, std::string> before_ = {},
          std::vector<std::string> folders_ = {}, std::string input_ = "")
      : label(std::move(label_)),
        archive(std::move(archive_)),
        words(std::move(words_)),
        expectedExit(expectedExit_),
        extractsAll(extractsAll_),
        before(std::move(before_)),
        folders(std::move(folders_)),
        input(std::move(input_)) {}
};

// Both members of "answered" are there beforehand, so that each is asked about.
const std::map<std::string, std::string> BOTH_THERE = {{"A.TXT", "old a\r\n"}, {"B.TXT", "old b\r\n"}};

std::vector<RunCase> runCases() {
  std::vector<RunCase> list;
  for (const char* method : {"1", "2", "3", "4", "5", "6", "8", "9"}) {
    std::string m = std::string("m") + method;
    list.push_back({m + "_extract", m, {}, 0, true});
    list.push_back({m + "_test", m, {"/T"}, 0});
    list.push_back({m + "_type", m, {"TEXT.TXT", "/P"}, 0});
  }
  std::vector<RunCase> options = {
      {"select_by_extension", "m3", {"*.TXT"}, 0},
      {"select_two_patterns", "m3", {"R*.*,X.?", "BIG.D?C"}, 0},
      {"select_nothing", "m3", {"NOSUCH.*"}, 1},
      {"select_nothing_quiet", "m3", {"NOSUCH.*", "/Q"}, 1},
      {"overwrite_with_r", "m3", {"/R"}, 0, true, {{"TEXT.TXT", "old text"}}},
      {"output_path", "m3", {"*.DAT", OUT_FOLDER}, 0, false, {}, {"OUT"}},
      {"output_path_with_backslash", "m3", {OUT_FOLDER + "\\", "/R"}, 0, false, {{"OUT/TEXT.TXT", "old"}}},
      {"output_path_missing", "m3", {OUT_FOLDER + "\\NOSUCH"}, 1},
      {"output_path_missing_quiet", "m3", {"/Q", OUT_FOLDER + "\\NOSUCH"}, 1},
      // A folder where a member goes cannot be opened for reading: no
      // question, and the create fails.
      {"folder_in_the_member_place", "m3", {}, 1, false, {}, {"TEXT.TXT"}},
      {"folder_in_the_member_place_reuse", "m3", {"/R"}, 1, false, {}, {"TEXT.TXT"}},
      {"options_together", "m3", {"/rq", "-t"}, 0},
      {"help", "m3", {"/H"}, 0},
      {"invalid_filespec", "m3", {"A.TEXT"}, 1},
      {"password", "password", {"/GSECRET"}, 0, true},
      {"password_folded", "password", {"/Gsecret", "/T"}, 0},
      {"password_wrong", "password", {"/GWRONG", "/T"}, 3},
      {"password_missing", "password", {"/T"}, 3},
      {"truncated_in_member", "truncated", {}, 2},
      {"no_end_marker", "no_end", {}, 1},
      {"bad_crc", "bad_crc", {}, 1},
      {"method_7", "format7", {}, 0},
      {"end_marker_alone", "empty", {}, 1},
      {"stray_bytes", "stray", {"/T"}, 0},
      {"swapped_signature", "swapped", {}, 1},
      {"member_named_like_the_program", "self_member", {}, 1},
      // Member names as DOS's create makes them; the selection looks at the
      // stored names.
      {"names_letters_upper_cased", "names_case", {}, 0},
      {"names_cut_to_8_and_3", "names_cut", {}, 0},
      {"names_select_by_stored_name", "names_cut", {"*.TXT"}, 0},
      {"names_blanks_and_final_dot_dropped", "names_blanks", {}, 0},
      {"names_other_characters_kept", "names_kept", {}, 0},
      {"names_made_alike_replace_each_other", "names_alike", {"/R"}, 0},
      {"names_made_alike_into_output_path", "names_alike", {OUT_FOLDER, "/R"}, 0, false, {}, {"OUT"}},
      {"names_dos_refuses_or_disagrees_on", "names_unsafe", {}, 19},
      {"stub_changed", "stub_changed", {}, 1},
      {"stub_changed_test_quiet", "stub_changed", {"/T", "/Q"}, 1},
      {"packed_size_past_2_gib", "past_2_gib", {}, 2},
      {"packed_size_past_2_gib_test", "past_2_gib", {"/T"}, 2},
      {"hidden_member", "hidden", {}, 0},
      // DOS stores date and time words that cannot exist without a word.
      {"impossible_stored_dates", "impossible_dates", {}, 0},
      {"dos_names_extract", "dos_names", {}, 0, true},
      {"dos_names_type_list", "dos_names", {"NAMES.TXT", "/P"}, 0},
      // Folders: made level by level, the empty one too, under the output
      // path; chosen members' folders only; refused folders, DOS's path
      // limit and a file in a folder's place skip their members and the run
      // goes on.
      {"folders_extract", "folders", {}, 0, true},
      {"folders_extract_into_output_path", "folders", {OUT_FOLDER}, 0, false, {}, {"OUT"}},
      {"folders_test", "folders", {"/T"}, 0},
      {"folders_type", "folders", {"/P", "*.DAT"}, 0},
      {"folders_select", "folders", {"*.DAT", "TOP.*"}, 0},
      {"folders_there_already", "folders", {"/R"}, 0, false, {{"DATA/D.TXT", "old"}}, {"SOUND"}},
      {"folders_file_in_the_way", "folders", {}, 2, false, {{"DATA", "a file"}}},
      {"folders_refused", "folders_refused", {}, 6},
      {"folders_path_limit", "folders_deep", {}, 2},
  };
  list.insert(list.end(), options.begin(), options.end());
  // Answers to two questions from a file, read by DOS's buffered input. Each
  // input answers every question: at the end of input DOS waits for ever.
  std::vector<RunCase> answers = {
      {"answers_cr_lf_behind_each", "answered", {}, 0, false, BOTH_THERE, {}, "y\r\ny\r\n"},
      {"answers_cr_behind_each", "answered", {}, 0, false, BOTH_THERE, {}, "y\rn\r"},
      {"answers_an_empty_line_first", "answered", {}, 0, false, BOTH_THERE, {}, "\r\nY\r\n"},
      {"answers_more_than_one_character", "answered", {}, 0, false, BOTH_THERE, {}, "yes\r\nno\r\n"},
      {"answers_one_taken_back", "answered", {}, 0, false, BOTH_THERE, {}, "n\by\r\nn\r\n"},
      {"answers_a_backspace_first", "answered", {}, 0, false, BOTH_THERE, {}, "\by\r\n\r\n"},
      {"answers_past_the_answer_taken_back", "answered", {}, 0, false, BOTH_THERE, {}, "yn\by\r\ny\r\n"},
      {"answers_both_no", "answered", {}, 1, false, BOTH_THERE, {}, "n\r\nN\r\n"},
  };
  list.insert(list.end(), answers.begin(), answers.end());
  return list;
}

// Stored members of the names given, each holding its own name.
Bytes storedMembers(const std::vector<std::string>& names, const EmbeddedStub& stub) {
  ArchiveBuilder archive;
  for (const std::string& name : names) archive.stored(name, bytesOf("member " + name + "\r\n"));
  return selfExtractingFile(archive.end().bytes(), "TEST.EXE", stub);
}

Bytes withSignatureSwapped(Bytes sfx) {
  std::swap(sfx[0], sfx[1]);
  return sfx;
}

// Every archive the run cases name, with the stub, or why it could not be made.
struct Archives {
  const DosTarget target;
  std::map<std::string, Bytes> made;
  std::map<std::string, std::string> refused;

  explicit Archives(const DosTarget& target_) : target(target_) {
    const EmbeddedStub& stub = target.stub();
    for (const char* method : {"1", "2", "3", "4", "5", "6", "8", "9"}) pack(std::string("m") + method, {"-m", method});
    pack("password", {"-m", "3", "-g", "Secret"});
    Bytes stored = ArchiveBuilder()
                       .stored("A.TXT", bytesOf("first member\r\n"))
                       .stored("B.TXT", bytesOf("second member\r\n"))
                       .end()
                       .bytes();
    Bytes full = selfExtractingFile(stored, "TEST.EXE", stub);
    made["truncated"] = Bytes(full.begin(), full.end() - 8);
    made["no_end"] = Bytes(full.begin(), full.end() - 2);
    Bytes badCrc = full;
    badCrc[badCrc.size() - 10] ^= 0x20;
    made["bad_crc"] = badCrc;
    made["format7"] = selfExtractingFile(
        ArchiveBuilder().member(7, "OLD.DAT", bytesOf("xyz"), bytesOf("")).stored("A.TXT", bytesOf("a")).end().bytes(),
        "TEST.EXE", stub);
    made["empty"] = selfExtractingFile(ArchiveBuilder().end().bytes(), "TEST.EXE", stub);
    made["stray"] = selfExtractingFile(ArchiveBuilder()
                                           .stored("A.TXT", bytesOf("a"))
                                           .raw(bytesOf("stray\x1a\x7fjunk"))
                                           .stored("B.TXT", bytesOf("b"))
                                           .end()
                                           .bytes(),
                                       "TEST.EXE", stub);
    made["swapped"] = withSignatureSwapped(full);
    made["answered"] = storedMembers({"A.TXT", "B.TXT"}, stub);
    made["names_case"] = storedMembers({"lower.txt", "mIxEd.TxT", "a}b.t~t"}, stub);
    made["names_cut"] = storedMembers({"README.TXTX", "ABCDEFGHIJKL", "ABCDEFGHIJ.T", "NOTES.TXT", ".PROFILE"}, stub);
    made["names_blanks"] = storedMembers(
        {"A.TXT ", "B.", "C .TXT", "D. TXT", "E F.TXT", "G.   ", "ABCDEFG X.T", "H.T X", "CON     X", "I ."}, stub);
    made["names_kept"] = storedMembers({"A*B.TXT", "A?B.TXT", "A+B.TXT", "A#B$%&.'()", "A@B^-_.!~`", "A{B}.TXT"}, stub);
    made["names_alike"] = storedMembers({"notes.txt", "NOTES.TXT ", "NOTES .TXT", "Notes.Txt"}, stub);
    made["names_unsafe"] = storedMembers({" A.TXT",
                                          "A..TXT",
                                          "A.B.C",
                                          "A.TXT.",
                                          "...",
                                          "A\"B.TXT",
                                          "A<B.TXT",
                                          "A>B.TXT",
                                          "A|B.TXT",
                                          "A,B.TXT",
                                          "A;B.TXT",
                                          "A=B.TXT",
                                          "A[B.TXT",
                                          "A]B.TXT",
                                          "\x81"
                                          "BC.TXT",
                                          "\xE9.TXT",
                                          "C ON",
                                          "N U L.TXT",
                                          "AU X",
                                          "GOOD.TXT"},
                                         stub);
    packDosNames();
    made["self_member"] = selfExtractingFile(
        ArchiveBuilder().stored("T.EXE", bytesOf("x")).stored("A.TXT", bytesOf("a")).end().bytes(), "T.EXE", stub);
    // One byte of the help screen, which the self-test covers and start-up
    // never runs: both builds end with the stub's message and value.
    Bytes changed = full;
    const std::string help = "filespecs may contain";
    auto found = std::search(changed.begin(), changed.end(), help.begin(), help.end());
    if (found != changed.end()) {
      *found ^= 0x01;
      made["stub_changed"] = changed;
    } else {
      refused["stub_changed"] = "the stub holds no \"" + help + "\"";
    }
    // A packed size from 2 GiB up: the member takes the rest of the file.
    MemberRecord past = memberRecord(2, "A.TXT", bytesOf("hello"), bytesOf("hello"));
    past.packedSize = 0x80000010u;
    // A member behind a squeezed member's end-of-data code, inside its
    // packed data: the stub scans on from where the decoder stops.
    Bytes squeezed = encodeSqueezed(sampleText(500, 5));
    Bytes evil = ArchiveBuilder().stored("EVIL.TXT", bytesOf("evil")).bytes();
    squeezed.insert(squeezed.end(), evil.begin(), evil.end());
    made["hidden"] = selfExtractingFile(ArchiveBuilder()
                                            .member(4, "OUTER.TXT", squeezed, sampleText(500, 5))
                                            .stored("LAST.TXT", bytesOf("last"))
                                            .end()
                                            .bytes(),
                                        "TEST.EXE", stub);
    // Month 0 and 13, day 0, 24:00 and second 62, one member each.
    const std::pair<uint16_t, uint16_t> impossible[] = {{(44 << 9) | (0 << 5) | 15, TEST_MEMBER_TIME},
                                                        {(44 << 9) | (13 << 5) | 15, TEST_MEMBER_TIME},
                                                        {(44 << 9) | (6 << 5) | 0, TEST_MEMBER_TIME},
                                                        {TEST_MEMBER_DATE, 24 << 11},
                                                        {TEST_MEMBER_DATE, (13 << 11) | (45 << 5) | 31}};
    ArchiveBuilder dated;
    for (size_t i = 0; i < std::size(impossible); ++i) {
      std::string name = "D" + std::to_string(i) + ".TXT";
      MemberRecord record = memberRecord(2, name, bytesOf("dated " + name), bytesOf("dated " + name));
      record.date = impossible[i].first;
      record.time = impossible[i].second;
      dated.member(record, bytesOf("dated " + name));
    }
    made["impossible_dates"] = selfExtractingFile(dated.end().bytes(), "TEST.EXE", stub);
    made["folders"] = selfExtractingFile(folderArchive(FOLDER_TREE), "TEST.EXE", stub);
    made["folders_refused"] =
        selfExtractingFile(folderArchive({"..\\", "A.TXT", "CON\\SUB\\", "B.TXT", "C:\\", "C.TXT", "LONGFOLDER\\",
                                          "D.TXT", "DATA\\AUX.X\\", "E.TXT", "A.B.C\\", "F.TXT", "OK\\", "G.TXT"}),
                           "TEST.EXE", stub);
    // Folders and name within 64 characters (53 + 1 + 10), then one more;
    // a folder of 64, made, whose member passes the limit.
    const std::string deep = "LEVELONE\\LEVELTWO\\LEVELTRE\\LEVELFOR\\LEVELFIV\\LEVELSIX";
    made["folders_deep"] = selfExtractingFile(
        folderArchive({deep + "\\", "ABCDEFGH.A", "ABCDEFGH.AB", deep + "\\SEVEN\\EIGH\\", "X", "\\", "TOP.TXT"}),
        "TEST.EXE", stub);
    made["past_2_gib"] = selfExtractingFile(
        ArchiveBuilder().member(past, bytesOf("hello")).stored("B.TXT", bytesOf("next")).end().bytes(), "TEST.EXE",
        stub);
  }

  // The folder of awkward names, packed flat with short names and their list.
  void packDosNames() {
    TemporaryDirectory directory;
    std::string folder = directory.file("in");
    mkdir(folder.c_str(), 0755);
    writeAwkwardFolder(folder);
    ProcessResult result = runProcess({buildPath("meldix-pack"), target.cpuOption(), "-q", "--flat", "-8", "-L",
                                       "NAMES.TXT", directory.file("T.EXE"), folder});
    if (result.exitCode != 0) {
      refused["dos_names"] = result.standardError;
      return;
    }
    made["dos_names"] = bytesOf(readFile(directory.file("T.EXE")));
  }

  void pack(const std::string& key, const std::vector<std::string>& options) {
    Bytes sfx;
    std::string error;
    std::vector<std::string> withCpu = {target.cpuOption()};
    withCpu.insert(withCpu.end(), options.begin(), options.end());
    if (packWithMeldixPack(withCpu, memberFiles(), sfx, error)) {
      made[key] = sfx;
    } else {
      refused[key] = error;
    }
  }
};

// An answer from a file where the emulator would wait for the keyboard
// instead would hold up the rest of the session.
bool runsOn(const Emulator& emulator, const std::optional<DosCase>& dosCase) {
  return dosCase && (dosCase->standardInput.empty() || !emulator.fault(DosFeature::REDIRECTED_ANSWER));
}

// The cases and the host's outcomes for one stub, made once; each
// emulator's outcomes, made by one session when its first test runs.
struct Runs {
  std::vector<RunCase> list = runCases();
  std::vector<std::optional<DosCase>> cases;
  std::vector<DosOutcome> host;
  std::map<std::string, std::string> refused;
  std::map<std::string, std::vector<DosOutcome>> dos;

  explicit Runs(const DosTarget& target) {
    Archives archives(target);
    refused = archives.refused;
    for (const RunCase& run : list) {
      auto found = archives.made.find(run.archive);
      if (found == archives.made.end()) {
        cases.push_back(std::nullopt);
        host.push_back(DosOutcome{});
        continue;
      }
      DosCase dosCase;
      dosCase.label = run.label;
      dosCase.program = found->second;
      dosCase.words = run.words;
      dosCase.folders = run.folders;
      for (const auto& [name, text] : run.before) dosCase.files[name] = bytesOf(text);
      dosCase.standardInput = run.input;
      host.push_back(runOnHost(dosCase));
      cases.push_back(std::move(dosCase));
    }
  }

  const std::vector<DosOutcome>& outcomesOn(const DosTarget& target) {
    auto found = dos.find(target.name());
    if (found != dos.end()) return found->second;
    std::vector<DosCase> runnable;
    for (const std::optional<DosCase>& dosCase : cases) {
      if (runsOn(*target.emulator, dosCase)) runnable.push_back(*dosCase);
    }
    std::vector<DosOutcome> session = runInEmulator(*target.emulator, runnable, target.session());
    std::vector<DosOutcome>& outcomes = dos[target.name()];
    size_t next = 0;
    for (const std::optional<DosCase>& dosCase : cases)
      outcomes.push_back(runsOn(*target.emulator, dosCase) ? session[next++] : DosOutcome{});
    return outcomes;
  }
};

// The runs of each stub, made when its first test runs.
Runs& runs(const DosTarget& target) {
  static std::map<StubCpu, Runs*> made;
  Runs*& mine = made[target.cpu];
  if (mine == nullptr) mine = new Runs(target);
  return *mine;
}

struct Row {
  DosTarget target;
  size_t index;
};

class DosboxDifferential : public ::testing::TestWithParam<Row> {};

TEST_P(DosboxDifferential, SameOutputExitCodeAndFiles) {
  const DosTarget& target = GetParam().target;
  if (!target.unavailableReason().empty()) GTEST_SKIP() << target.unavailableReason();
  size_t index = GetParam().index;
  Runs& mine = runs(target);
  const RunCase& run = mine.list[index];
  ASSERT_TRUE(mine.cases[index]) << "the file " << run.archive << " could not be made: " << mine.refused[run.archive];
  const KnownFault* fault = target.emulator->fault(DosFeature::REDIRECTED_ANSWER);
  if (!run.input.empty() && fault) GTEST_SKIP() << target.emulator->name << " " << fault->what;
  const DosOutcome& dos = mine.outcomesOn(target)[index];
  const DosOutcome& host = mine.host[index];
  ASSERT_TRUE(dos.ran) << "the " << target.name() << " session ended before this run finished";
  EXPECT_EQ(dos.standardOutput, host.standardOutput);
  EXPECT_EQ(dos.exitCode, host.exitCode);
  EXPECT_EQ(dos.exitCode, run.expectedExit);
  EXPECT_EQ(dos.files, host.files);
  if (run.extractsAll) {
    std::map<std::string, Bytes> expected = run.archive == "dos_names" ? awkwardExtracted()
                                            : run.archive == "folders" ? folderTreeFiles()
                                            : run.archive == "password" || run.archive[0] == 'm'
                                                ? memberFiles()
                                                : std::map<std::string, Bytes>{};
    EXPECT_EQ(dos.files, expected);
  }
}

std::vector<Row> rowsOn(const Emulator& emulator, StubCpu cpu) {
  std::vector<Row> rows;
  for (size_t i = 0; i < runCases().size(); ++i) rows.push_back({{&emulator, cpu}, i});
  return rows;
}

std::string rowName(const ::testing::TestParamInfo<Row>& row) { return runCases()[row.param.index].label; }

INSTANTIATE_TEST_SUITE_P(DOSBox8086, DosboxDifferential, ::testing::ValuesIn(rowsOn(DOSBOX, StubCpu::CPU_8086)),
                         rowName);
INSTANTIATE_TEST_SUITE_P(DOSBox386, DosboxDifferential, ::testing::ValuesIn(rowsOn(DOSBOX, StubCpu::CPU_386)), rowName);
INSTANTIATE_TEST_SUITE_P(DOSBoxX8086, DosboxDifferential, ::testing::ValuesIn(rowsOn(DOSBOX_X, StubCpu::CPU_8086)),
                         rowName);
INSTANTIATE_TEST_SUITE_P(DOSBoxX386, DosboxDifferential, ::testing::ValuesIn(rowsOn(DOSBOX_X, StubCpu::CPU_386)),
                         rowName);

// The Windows build of build/meldix under Wine against the Linux build: the
// same runs of the default stub's files give the same standard output (the
// program's own path aside, Z:\... there), the same exit code and the same
// files. The runs are the rows above; only their files are the emulators'
// (their 8086 rows share them), no emulator runs.
class WineDifferential : public ::testing::TestWithParam<size_t> {};

// The runs where Windows itself differs, and what the Windows build gives
// there instead.
struct WindowsDifference {
  std::string label;
  std::string why;
  int exitCode;
  std::string transcriptEnd;
  std::map<std::string, Bytes> files;
};

const std::vector<WindowsDifference>& windowsDifferences() {
  static const std::vector<WindowsDifference> DIFFERENCES = {
      {"names_other_characters_kept",
       "Windows refuses '*' and '?' in file names: the first member's create fails and ends the run",
       1,
       std::string(" Extracting > A*B.TXT\0\0\0\0\0\0 - CREATE failed.\a", 45),
       {}},
  };
  return DIFFERENCES;
}

TEST_P(WineDifferential, SameOutputExitCodeAndFilesAsTheLinuxBuild) {
  std::string reason = wineUnavailableReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const DosTarget filesOf{&DOSBOX, DEFAULT_STUB_CPU};
  if (embeddedStub(filesOf.cpu) == nullptr) GTEST_SKIP() << "this build did not make " << stubFileName(filesOf.cpu);
  size_t index = GetParam();
  Runs& mine = runs(filesOf);
  const RunCase& run = mine.list[index];
  ASSERT_TRUE(mine.cases[index]) << "the file " << run.archive << " could not be made: " << mine.refused[run.archive];
  const DosOutcome windows = runOnWine(*mine.cases[index]);
  for (const WindowsDifference& difference : windowsDifferences()) {
    if (difference.label != run.label) continue;
    SCOPED_TRACE(difference.why);
    std::string end = windows.standardOutput.substr(
        windows.standardOutput.size() - std::min(windows.standardOutput.size(), difference.transcriptEnd.size()));
    EXPECT_EQ(end, difference.transcriptEnd);
    EXPECT_EQ(windows.exitCode, difference.exitCode);
    EXPECT_EQ(windows.files, difference.files);
    return;
  }
  const DosOutcome& onLinux = mine.host[index];
  EXPECT_EQ(windows.standardOutput, onLinux.standardOutput);
  EXPECT_EQ(windows.exitCode, onLinux.exitCode);
  EXPECT_EQ(windows.exitCode, run.expectedExit);
  EXPECT_EQ(windows.files, onLinux.files);
}

std::vector<size_t> everyRun() {
  std::vector<size_t> indexes;
  for (size_t i = 0; i < runCases().size(); ++i) indexes.push_back(i);
  return indexes;
}

INSTANTIATE_TEST_SUITE_P(Wine, WineDifferential, ::testing::ValuesIn(everyRun()),
                         [](const ::testing::TestParamInfo<size_t>& row) { return runCases()[row.param].label; });

}  // namespace
