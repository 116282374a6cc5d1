// Members in folders on the in-memory DOS: each folder made (39h) under the
// output path, level by level, when the run reaches its record (every member
// extracted) or its first extracted member; the announce line with the
// folder; names of folders judged per level; DOS's path limit; a file in a
// folder's place and a failing 39h, with the run going on behind them.
#include <gtest/gtest.h>

#include "archive/FolderRecord.h"
#include "runctl/RunControl.h"
#include "tests/unit/MemoryDosRunSupport.h"
#include "tools/common/ArchiveFormat.h"
#include "tools/common/SfxWriter.h"

namespace {

// As a run with /Q shows them; the rows without /Q add the bell.
const std::string UNSAFE = " - unsafe file name, skipped";
const std::string TOO_LONG = " - path too long";
const std::string CREATE_FAILED = " - CREATE failed.";
const std::string BELL = "\a";

struct FolderCase {
  const char* what;
  // A piece that ends in a backslash is a folder record, and the other pieces are members that
  // hold their own name as data. A member belongs to the last record before it; a lone "\" leads
  // back to the top.
  std::vector<std::string> pieces;
  std::string tail;
  std::string members;  // what follows the container line
  // Counts the errors of the run, one for each member that was refused or could not be created:
  // six members in refused folders give 6.
  int exitCode;
  std::vector<std::string> madeFolders;      // in the order 39h made them
  // Leaves out the program's own file and the files the setup put there.
  std::map<std::string, std::string> files;  // made by the run, by path
  // Has a default so that rows starting from an empty disk can end at their files.
  MemoryDosSetup setup = {};
};

class FolderOutput : public testing::TestWithParam<FolderCase> {};

// Each row is checked on four points: the whole transcript, the exit code, the folders made in
// their order, and the new files with their contents.
TEST_P(FolderOutput, GivesTranscriptFoldersAndFiles) {
  const FolderCase& row = GetParam();
  MemoryDosSetup setup = row.setup;
  MemoryDosResult result = runArchive(folderPiecesArchive(row.pieces), row.tail, setup);
  // A plain search for the capital-letter switch, so no row may have "/T" inside an output path.
  // It selects the start of the transcript that belongs to a test run.
  bool testing = row.tail.find("/T") != std::string::npos;
  EXPECT_EQ(result.standardOutput, memoryDosRunStart(testing) + row.members) << row.what;
  EXPECT_EQ(result.exitCode, row.exitCode) << row.what;
  // Compared as a list, so a parent must come before its child. A folder that was there before the
  // run must not turn up here.
  EXPECT_EQ(result.madeFolders, row.madeFolders) << row.what;
  std::map<std::string, std::string> made;
  for (const auto& [path, bytes] : result.files) {
    // Files are told apart by path alone, so a row says nothing about what became of a file from
    // its own setup.
    if (path != TEST_PROGRAM_PATH && row.setup.files.count(path) == 0)
      made[path] = std::string(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(made, row.files) << row.what;
}

MemoryDosSetup withFiles(std::map<std::string, MemoryDosBytes> files) {
  MemoryDosSetup setup = {};
  setup.files = std::move(files);
  return setup;
}

// These folders exist before the run starts, so no 39h is expected to succeed for them.
MemoryDosSetup withFolders(std::set<std::string> folders) {
  MemoryDosSetup setup = {};
  setup.folders = std::move(folders);
  return setup;
}

// The index counts the 39h calls from 0. Only that one call fails; a later try for the same folder
// succeeds, which the two rows with a failing 39h depend on.
MemoryDosSetup makeFolderFailing(uint32_t index) {
  MemoryDosSetup setup = {};
  setup.faultKind = FaultKind::ERROR;
  setup.faultCall = DosCall::MAKE_FOLDER;
  setup.faultIndex = index;
  return setup;
}

std::vector<FolderCase> folderCases() {
  // Each record holds the whole path from the top: LEVEL1 is written as "DATA\LEVEL1\", not
  // relative to DATA. EMPTY has no member, and "\" puts LAST.TXT back at the top.
  const std::vector<std::string> tree = {"TOP.TXT", "DATA\\", "D.TXT", "DATA\\LEVEL1\\", "L.DAT", "EMPTY\\",
                                         "SOUND\\", "S.DAT",  "\\",    "LAST.TXT"};
  // Lines are written for members, not for records, so EMPTY has none here although its folder is
  // made.
  const std::string treeMembers = folderAnnounceLine("", "TOP.TXT") + folderAnnounceLine("DATA", "D.TXT") +
                                  folderAnnounceLine("DATA\\LEVEL1", "L.DAT") + folderAnnounceLine("SOUND", "S.DAT") +
                                  folderAnnounceLine("", "LAST.TXT");
  const std::map<std::string, std::string> treeFiles = {{"TOP.TXT", "TOP.TXT"},
                                                        {"DATA\\D.TXT", "D.TXT"},
                                                        {"DATA\\LEVEL1\\L.DAT", "L.DAT"},
                                                        {"SOUND\\S.DAT", "S.DAT"},
                                                        {"LAST.TXT", "LAST.TXT"}};
  // Output path, folders and name: DOS_PATH_LIMIT characters, the drive
  // aside, and one more: "\OUTPUT.DIR\SUB\", 44, "\" and 3 or 4.
  const std::string deep = "LEVELONE\\LEVELTWO\\LEVELTRE\\LEVELFOR\\LEVELFIV";
  // Ties the lengths below to the limit: 16 for "\OUTPUT.DIR\SUB\", 44 for five names of 8 with 4
  // backslashes, 1 for the next backslash and 3 for the name make 64. If the limit changes, the
  // build stops here instead of the row quietly testing some other length.
  static_assert(DOS_PATH_LIMIT == 16 + 44 + 1 + 3);
  // Brings the path to exactly 64 characters, the longest that is still created.
  const std::string fitting = "A.B";
  // One character more, 65, so this member is announced and then reported as too long.
  const std::string overLimit = "AB.C";
  // A path is judged whole before its first level is made. "DATA\AUX.X" is refused without DATA
  // being made, and "\LONGER.OUT\" with the deep path and "\ABCDEFGH.ABC" comes to 12 + 44 + 13 =
  // 69 characters, so not even LEVELONE is made. Without filespecs a folder is made at its record,
  // with them at its first chosen member. That is why a failing call 0 costs no member in one row,
  // and in the last row costs A.TXT but not B.TXT.
  return {
      {"a tree: each folder made at its record, level by level, the empty one too",
       tree,
       " /Q",
       treeMembers,
       0,
       {"DATA", "DATA\\LEVEL1", "EMPTY", "SOUND"},
       treeFiles},
      {"under an output path",
       {"DATA\\", "D.TXT", "DATA\\LEVEL1\\", "L.DAT"},
       " /Q D:\\OUT",
       folderAnnounceLine("DATA", "D.TXT") + folderAnnounceLine("DATA\\LEVEL1", "L.DAT"),
       0,
       {"D:\\OUT\\DATA", "D:\\OUT\\DATA\\LEVEL1"},
       {{"D:\\OUT\\DATA\\D.TXT", "D.TXT"}, {"D:\\OUT\\DATA\\LEVEL1\\L.DAT", "L.DAT"}}},
      {"testing: the paths announced, nothing made",
       tree,
       " /T /Q",
       [&] {
         // Built in a loop because a test run puts its result behind every announce line, so the
         // joined text used by the extracting row doesn't fit.
         std::string lines;
         for (const auto& [folder, name] : std::vector<std::pair<std::string, std::string>>{
                  {"", "TOP.TXT"}, {"DATA", "D.TXT"}, {"DATA\\LEVEL1", "L.DAT"}, {"SOUND", "S.DAT"}, {"", "LAST.TXT"}})
           lines += folderAnnounceLine(folder, name) + " - okay";
         return lines;
       }(),
       0,
       {},
       {}},
      {"typing: the paths announced, nothing made",
       {"DATA\\", "D.TXT", "EMPTY\\"},
       " /P /Q",
       folderAnnounceLine("DATA", "D.TXT") + "\r\nD.TXT",
       0,
       {},
       {}},
      {"filespecs match the file name in any folder; only the folders of chosen members are made",
       {"A.DAT", "DATA\\", "B.DAT", "C.TXT", "EMPTY\\", "MORE\\", "A.DAT", "D.TXT"},
       " /Q A.DAT *.TXT",
       folderAnnounceLine("", "A.DAT") + folderAnnounceLine("DATA", "C.TXT") + folderAnnounceLine("MORE", "A.DAT") +
           folderAnnounceLine("MORE", "D.TXT"),
       0,
       {"DATA", "MORE"},
       {{"A.DAT", "A.DAT"}, {"DATA\\C.TXT", "C.TXT"}, {"MORE\\A.DAT", "A.DAT"}, {"MORE\\D.TXT", "D.TXT"}}},
      {"a folder that is there already is used",
       {"DATA\\", "D.TXT", "DATA\\NEW\\", "N.TXT"},
       " /Q",
       folderAnnounceLine("DATA", "D.TXT") + folderAnnounceLine("DATA\\NEW", "N.TXT"),
       0,
       {"DATA\\NEW"},
       {{"DATA\\D.TXT", "D.TXT"}, {"DATA\\NEW\\N.TXT", "N.TXT"}},
       withFolders({"DATA"})},
      {"refused folders: their members are skipped as unsafe names, and the run goes on",
       {"..\\", "A.TXT", "CON\\SUB\\", "B.TXT", "C:\\", "C.TXT", "LONGFOLDER\\", "D.TXT", "DATA\\AUX.X\\", "E.TXT",
        "A.B.C\\", "F.TXT", "OK\\", "G.TXT"},
       " /Q",
       folderAnnounceLine("..", "A.TXT") + UNSAFE + folderAnnounceLine("CON\\SUB", "B.TXT") + UNSAFE +
           folderAnnounceLine("C:", "C.TXT") + UNSAFE + folderAnnounceLine("LONGFOLDER", "D.TXT") + UNSAFE +
           folderAnnounceLine("DATA\\AUX.X", "E.TXT") + UNSAFE + folderAnnounceLine("A.B.C", "F.TXT") + UNSAFE +
           folderAnnounceLine("OK", "G.TXT"),
       6,
       {"OK"},
       {{"OK\\G.TXT", "G.TXT"}}},
      {"the path limit: the output path, the folders and the name within 64 characters, the drive aside",
       {deep + "\\", fitting, overLimit},
       " C:\\OUTPUT.DIR\\SUB",
       folderAnnounceLine(deep, fitting) + folderAnnounceLine(deep, overLimit) + TOO_LONG + BELL,
       1,
       {"C:\\OUTPUT.DIR\\SUB\\LEVELONE", "C:\\OUTPUT.DIR\\SUB\\LEVELONE\\LEVELTWO",
        "C:\\OUTPUT.DIR\\SUB\\LEVELONE\\LEVELTWO\\LEVELTRE",
        "C:\\OUTPUT.DIR\\SUB\\LEVELONE\\LEVELTWO\\LEVELTRE\\LEVELFOR", "C:\\OUTPUT.DIR\\SUB\\" + deep},
       {{"C:\\OUTPUT.DIR\\SUB\\" + deep + "\\" + fitting, fitting}}},
      {"a folder whose own path passes the limit is not made",
       {deep + "\\ABCDEFGH.ABC\\", "A.TXT", "\\", "TOP.TXT"},
       " /Q C:\\LONGER.OUT",
       folderAnnounceLine(deep + "\\ABCDEFGH.ABC", "A.TXT") + TOO_LONG + folderAnnounceLine("", "TOP.TXT"),
       1,
       {},
       {{"C:\\LONGER.OUT\\TOP.TXT", "TOP.TXT"}}},
      {"a file in a folder's place: each member in it fails to be created, and the run goes on",
       {"DATA\\", "A.TXT", "B.TXT", "DATA\\SUB\\", "C.TXT", "OTHER\\", "D.TXT"},
       "",
       folderAnnounceLine("DATA", "A.TXT") + CREATE_FAILED + BELL + folderAnnounceLine("DATA", "B.TXT") +
           CREATE_FAILED + BELL + folderAnnounceLine("DATA\\SUB", "C.TXT") + CREATE_FAILED + BELL +
           folderAnnounceLine("OTHER", "D.TXT"),
       3,
       {"OTHER"},
       {{"OTHER\\D.TXT", "D.TXT"}},
       withFiles({{"DATA", bytesOf("a file")}})},
      {"39h failing at the record: the folder's first member makes it",
       {"DATA\\", "A.TXT", "OTHER\\", "D.TXT"},
       " /Q",
       folderAnnounceLine("DATA", "A.TXT") + folderAnnounceLine("OTHER", "D.TXT"),
       0,
       {"DATA", "OTHER"},
       {{"DATA\\A.TXT", "A.TXT"}, {"OTHER\\D.TXT", "D.TXT"}},
       makeFolderFailing(0)},
      {"39h failing at a folder's first member: with filespecs it is made there",
       {"DATA\\", "A.TXT", "B.TXT"},
       " /Q *.TXT",
       folderAnnounceLine("DATA", "A.TXT") + CREATE_FAILED + folderAnnounceLine("DATA", "B.TXT"),
       1,
       {"DATA"},
       {{"DATA\\B.TXT", "B.TXT"}},
       makeFolderFailing(0)},
  };
}

// GoogleTest takes only letters, digits and underscores in these names and wants each to be
// unique, so two rows must differ within the first 60 characters of their descriptions.
std::string folderCaseName(const testing::TestParamInfo<FolderCase>& info) {
  std::string name;
  for (const char* c = info.param.what; *c != 0 && name.size() < 60; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

// ValuesIn copies the rows, so the vector may be a temporary.
INSTANTIATE_TEST_SUITE_P(Folders, FolderOutput, testing::ValuesIn(folderCases()), folderCaseName);

// An existing file in a folder is asked about by its path, as at the top.
TEST(FolderOutputQuestion, AnExistingFileInAFolderIsAskedAbout) {
  MemoryDosSetup setup = {};
  // The key is the full path, since the question must arise for the file in DATA and not for an
  // A.TXT at the top.
  setup.files["DATA\\A.TXT"] = bytesOf("old");
  setup.folders = {"DATA"};
  // One answer is enough: B.TXT is not there yet, so nothing is asked about it.
  setup.standardInput = "n\n";
  MemoryDosResult result = runArchive(folderPiecesArchive({"DATA\\", "A.TXT", "B.TXT"}), " /Q", setup);
  // The question comes even with /Q, behind the announce line, and the answer is echoed before the
  // run goes on to B.TXT.
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + folderAnnounceLine("DATA", "A.TXT") +
                                       "\r\n - file already exists. Overwrite it? (y/N) n\r" +
                                       folderAnnounceLine("DATA", "B.TXT"));
  // If the file were gone, the lookup would give empty bytes, which differ from "old", so a
  // deleted file fails here too.
  EXPECT_EQ(result.files["DATA\\A.TXT"], bytesOf("old"));
  EXPECT_EQ(result.files["DATA\\B.TXT"], bytesOf("B.TXT"));
  // Declining to overwrite a file is not counted as an error.
  EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
