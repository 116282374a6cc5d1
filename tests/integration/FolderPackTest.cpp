// meldix-pack on trees of folders: the records it writes and where, what it
// refuses before anything is written, short names for folders, and a folder
// without subfolders packed to the bytes it always gave.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/FolderTree.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tools/common/NameList.h"

namespace {

time_t fixedTime() { return localTime(2001, 2, 3, 4, 5, 6); }

ProcessResult pack(const std::vector<std::string>& words) {
  std::vector<std::string> arguments = {buildPath("meldix-pack"), testCpuOption()};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return runProcess(arguments);
}

// The bare archive behind the stub of a written file.
Bytes archiveOf(const TemporaryDirectory& directory, const std::string& sfx) {
  ProcessResult extracted =
      runProcess({buildPath("meldix-list"), "--extract-archive", directory.file(sfx), directory.file("bare.arc")});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.standardError;
  return bytesOf(readFile(directory.file("bare.arc")));
}

Bytes text(const std::string& content) { return bytesOf(content); }

}  // namespace

TEST(FolderPack, TreeGoesFolderByFolderInNameOrderWithEmptyFoldersKept) {
  TemporaryDirectory directory;
  writeHostTree(directory.file("in"),
                {{"TOP.TXT", text("top")},
                 {"b.txt", text("b")},
                 {"DATA/D1.DAT", text("d1")},
                 {"DATA/LEVELS/L2.DAT", text("l2")},
                 {"DATA/LEVELS/L1.DAT", text("l1")},
                 {"DATA/EMPTY/", {}},
                 {"SOUND/FX/BANG.WAV", text("bang")},
                 {"ZERO/", {}}},
                fixedTime());
  ProcessResult packed = pack({directory.file("KIT.EXE"), directory.file("in")});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  EXPECT_EQ(packed.standardError, "");
  // A folder that holds only folders gets no record: the records of its
  // subfolders create it on the way.
  EXPECT_EQ(archiveEntries(archiveOf(directory, "KIT.EXE")),
            (std::vector<std::string>{"B.TXT", "TOP.TXT", "DATA\\", "D1.DAT", "DATA\\EMPTY\\", "DATA\\LEVELS\\",
                                      "L1.DAT", "L2.DAT", "SOUND\\FX\\", "BANG.WAV", "ZERO\\"}));
  EXPECT_NE(packed.standardOutput.find("\nDATA\\LEVELS\\L1.DAT  method "), std::string::npos) << packed.standardOutput;
  EXPECT_NE(packed.standardOutput.find("for 14 bytes in 6 files; tested, every member okay"), std::string::npos)
      << packed.standardOutput;
}

// Named files and each DIR's own files go to the top, before any folder,
// so that they need no record.
TEST(FolderPack, NamedFilesGoToTheTopBeforeTheFolders) {
  TemporaryDirectory directory;
  writeHostTree(directory.file("in"), {{"SUB/A.TXT", text("a")}, {"Z.TXT", text("z")}}, fixedTime());
  ASSERT_EQ(pack({directory.file("KIT.EXE"), directory.file("in"), directory.file("in/SUB/A.TXT")}).exitCode, 0);
  EXPECT_EQ(archiveEntries(archiveOf(directory, "KIT.EXE")),
            (std::vector<std::string>{"Z.TXT", "A.TXT", "SUB\\", "A.TXT"}));
}

// A folder without subfolders gives no record and the very bytes the packer
// made before it knew folders: the archives here were made by that packer
// from the same files.
TEST(FolderPack, FlatFolderPacksToTheBytesItAlwaysGave) {
  const HostTree FILES = {
      {"README.TXT",
       [] {
         std::string lines;
         for (int i = 0; i < 20; ++i) lines += "Read me.\r\n";
         return bytesOf(lines);
       }()},
      {"DATA.BIN",
       [] {
         Bytes bytes;
         for (int round = 0; round < 3; ++round)
           for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
         return bytes;
       }()},
      {"EMPTY", {}},
  };
  const struct {
    std::vector<std::string> options;
    HostTree extra;
    const char* fixture;
  } CASES[] = {
      {{"-m", "2"}, {}, "flat-stored.arc"},
      {{"-m", "3", "-8", "-L", "NAMES.TXT"}, {{"long name.text", text("a long name\r\n")}}, "flat-short-names.arc"},
  };
  for (const auto& entry : CASES) {
    TemporaryDirectory directory;
    HostTree files = FILES;
    files.insert(entry.extra.begin(), entry.extra.end());
    writeHostTree(directory.file("in"), files, fixedTime());
    std::vector<std::string> words = entry.options;
    words.insert(words.end(), {"-q", directory.file("KIT.EXE"), directory.file("in")});
    ASSERT_EQ(pack(words).exitCode, 0) << entry.fixture;
    EXPECT_EQ(archiveOf(directory, "KIT.EXE"),
              bytesOf(readFile(std::string(MELDIX_SOURCE_DIR) + "/tests/fixtures/flat-archives/" + entry.fixture)))
        << entry.fixture;
  }
}

// Every path that breaks a rule is listed, and the -8 note comes when a
// short name would mend it. "@" stands for the packed folder.
TEST(FolderPack, RefusesTreesThatDosCannotHoldAndWritesNothing) {
  const std::string DEEP = "ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/";  // 54 characters as DOS writes it
  const std::string DEEP_DOS = "ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\";
  HostTree manyEmpty = {{"A.TXT", text("a")}};
  for (int i = 0; i < 60; ++i) manyEmpty["EMPTY" + std::to_string(100 + i) + ".DIR/"] = {};
  const std::string NOTE = "-8 (--dos-names) gives such files unique DOS 8.3 names";
  const struct {
    const char* what;
    HostTree tree;
    std::vector<std::string> lines;  // the standard error, without "meldix-pack: " and the newlines
  } CASES[] = {
      {"paths past DOS's limit",
       {{DEEP + "SHORT.TXT", text("63 characters")},
        {DEEP + "LONGNAME.TXT", text("66")},
        {DEEP + "ABCDEFGH.EXT/", {}},
        {DEEP + "FOLDER/X", text("62")}},
       {"'@/" + DEEP + "LONGNAME.TXT' would be " + DEEP_DOS +
            "LONGNAME.TXT, 66 characters: DOS takes at most 64 for a path",
        "'@/" + DEEP + "ABCDEFGH.EXT' would be " + DEEP_DOS +
            "ABCDEFGH.EXT, 66 characters: DOS takes at most 64 for a path",
        "2 problems with the inputs; nothing written"}},
      {"a folder name that is no DOS name",
       {{"sub dir/A.TXT", text("a")}},
       {"'@/sub dir' holds \\x20, a character that DOS does not allow in file names", NOTE,
        "1 problem with the inputs; nothing written"}},
      {"a folder and a file of one name in one folder",
       {{"DATA", text("a file")}, {"data/A.TXT", text("a")}},
       {"'@/DATA' and '@/data' would both be the folder DATA (DOS names are upper case)", NOTE,
        "1 problem with the inputs; nothing written"}},
      {"a file and a file of one name in a subfolder",
       {{"SUB/A.TXT", text("a")}, {"SUB/a.txt", text("a")}},
       {"'@/SUB/A.TXT' and '@/SUB/a.txt' would both be the member SUB\\A.TXT (DOS names are upper case)", NOTE,
        "1 problem with the inputs; nothing written"}},
      {"too many empty folders in a row",
       manyEmpty,
       {"the empty folders from EMPTY100.DIR on are too many in a row: a stub short of memory would take their "
        "records for a broken archive; nothing written"}},
  };
  for (const auto& entry : CASES) {
    TemporaryDirectory directory;
    writeHostTree(directory.file("in"), entry.tree, fixedTime());
    ProcessResult packed = pack({directory.file("KIT.EXE"), directory.file("in")});
    std::string expected;
    for (std::string line : entry.lines) {
      for (size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at + 1))
        line.replace(at, 1, directory.file("in"));
      expected += "meldix-pack: " + line + "\n";
    }
    EXPECT_EQ(packed.exitCode, 1) << entry.what;
    EXPECT_EQ(packed.standardError, expected) << entry.what;
    EXPECT_FALSE(fileExists(directory.file("KIT.EXE"))) << entry.what;
  }
}

// -8 gives folders short names in their parent's name space, beside the
// files there, and the name list gives each renamed folder and file by its
// whole short path.
TEST(FolderPack, DosNamesShortenFoldersAndTheNameListGivesTheirPaths) {
  TemporaryDirectory directory;
  writeHostTree(directory.file("in"),
                {{"long folder/inner file.txt", text("inner")},
                 {"long folder/OK.TXT", text("ok")},
                 {"LONGFO~1", text("a file that keeps its name")},
                 {"sub dir/x", text("x")}},
                fixedTime());
  ProcessResult packed = pack({"-8", "-L", "NAMES.TXT", "-m", "2", directory.file("KIT.EXE"), directory.file("in")});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  Bytes archive = archiveOf(directory, "KIT.EXE");
  EXPECT_EQ(archiveEntries(archive), (std::vector<std::string>{"LONGFO~1", "LONGFO~2\\", "INNERF~1.TXT", "OK.TXT",
                                                               "SUBDIR~1\\", "X", "\\", "NAMES.TXT"}));
  const std::string LIST =
      "LONGFO~2      long folder\r\n"
      "LONGFO~2\\INNERF~1.TXT  inner file.txt\r\n"
      "SUBDIR~1      sub dir\r\n";
  EXPECT_NE(textOf(archive).find(LIST), std::string::npos) << textOf(archive);
  std::optional<LongNames> names = readNameList(bytesOf(LIST));
  ASSERT_TRUE(names);
  EXPECT_EQ(
      *names,
      (LongNames{{"LONGFO~2", "long folder"}, {"LONGFO~2\\INNERF~1.TXT", "inner file.txt"}, {"SUBDIR~1", "sub dir"}}));
  EXPECT_NE(packed.standardOutput.find("LONGFO~2\\INNERF~1.TXT  is the short name of " +
                                       directory.file("in/long folder/inner file.txt") + "\n"),
            std::string::npos)
      << packed.standardOutput;
}

// A pattern without '/' takes files and folders by name, one with '/' by
// their path below the DIR; --flat packs a DIR's own files alone.
TEST(FolderPack, ExclusionsTakeNamesOrPathsAndFlatPacksNoFolders) {
  const HostTree TREE = {{"A.TXT", text("a")},           {"A.BAK", text("old")},
                         {"DATA/A.BAK", text("old")},    {"DATA/B.TXT", text("b")},
                         {"DATA/SKIP/C.TXT", text("c")}, {"DATA/KEEP/SKIP.TXT", text("s")},
                         {"LEVELS/D.TXT", text("d")},    {"OTHER/LEVELS/E.TXT", text("e")}};
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> entries;
  } CASES[] = {
      {{"-x", "*.BAK", "-x", "DATA/SKIP", "-x", "LEVELS/*"},
       {"A.TXT", "DATA\\", "B.TXT", "DATA\\KEEP\\", "SKIP.TXT", "LEVELS\\", "OTHER\\LEVELS\\", "E.TXT"}},
      {{"-x", "SKIP*"},
       {"A.BAK", "A.TXT", "DATA\\", "A.BAK", "B.TXT", "DATA\\KEEP\\", "LEVELS\\", "D.TXT", "OTHER\\LEVELS\\", "E.TXT"}},
      {{"--flat"}, {"A.BAK", "A.TXT"}},
  };
  for (const auto& entry : CASES) {
    TemporaryDirectory directory;
    writeHostTree(directory.file("in"), TREE, fixedTime());
    std::vector<std::string> words = entry.options;
    words.insert(words.end(), {directory.file("KIT.EXE"), directory.file("in")});
    ProcessResult packed = pack(words);
    ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
    EXPECT_EQ(archiveEntries(archiveOf(directory, "KIT.EXE")), entry.entries) << words[1];
  }
  TemporaryDirectory directory;
  writeHostTree(directory.file("in"), TREE, fixedTime());
  ProcessResult flat = pack({"--flat", directory.file("KIT.EXE"), directory.file("in")});
  for (const char* folder : {"DATA", "LEVELS", "OTHER"}) {
    EXPECT_NE(flat.standardError.find("meldix-pack: passing over " + directory.file("in/") + folder +
                                      ": --flat packs no folders\n"),
              std::string::npos)
        << flat.standardError;
  }
}

// The records travel with the archive: unwrapped by meldix-list and wrapped
// again by meldix-sfx, the archive keeps every byte, and --verify passes.
TEST(FolderPack, RecordsTravelThroughUnwrappingAndWrapping) {
  TemporaryDirectory directory;
  writeHostTree(directory.file("in"), sampleTree(), fixedTime());
  ProcessResult packed = pack({"-q", directory.file("KIT.EXE"), directory.file("in")});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  Bytes archive = archiveOf(directory, "KIT.EXE");
  std::vector<std::string> entries = archiveEntries(archive);
  EXPECT_EQ(
      std::count_if(entries.begin(), entries.end(), [](const std::string& entry) { return entry.back() != '\\'; }),
      198);
  writeFile(directory.file("kit.arc"), textOf(archive));
  ProcessResult wrapped =
      runProcess({buildPath("meldix-sfx"), testCpuOption(), directory.file("AGAIN.EXE"), directory.file("kit.arc")});
  ASSERT_EQ(wrapped.exitCode, 0) << wrapped.standardError;
  EXPECT_EQ(archiveOf(directory, "AGAIN.EXE"), archive);
  ProcessResult verified = runProcess({buildPath("meldix-list"), "--verify", directory.file("AGAIN.EXE")});
  EXPECT_EQ(verified.exitCode, 0) << verified.standardOutput;
}
