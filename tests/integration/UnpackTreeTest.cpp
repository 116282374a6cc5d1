// Folders in meldix-unpack: a packed tree is rebuilt under -d, each folder
// made inside the output folder that was opened once, never through a link
// and nothing outside it; folder paths are judged as the stub judges them,
// and a link or a file in a folder's place is refused as one in a member's
// place is. Listing shows paths, patterns match the name or the path, and
// the name list gives the folders their long names back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/FolderTree.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tools/common/SfxWriter.h"

namespace {

namespace fs = std::filesystem;

ProcessResult unpack(const std::vector<std::string>& words, const std::string& folder = "") {
  std::vector<std::string> arguments = {buildPath("meldix-unpack")};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return runProcess(arguments, "", folder);
}

// DOS times have two-second steps: each file gets its own even time.
constexpr time_t FIRST_TIME = 1700000000;

// What a folder holds, as a HostTree: files by path with their bytes,
// folders by path and a trailing slash; and each file's time.
HostTree treeIn(const std::string& top, std::map<std::string, time_t>& times) {
  HostTree tree;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    std::string path = fs::relative(entry.path(), top).string();
    if (entry.is_directory()) {
      if (fs::is_empty(entry.path())) tree[path + "/"] = {};
      continue;
    }
    tree[path] = bytesOf(readFile(entry.path().string()));
    struct stat status;
    if (stat(entry.path().c_str(), &status) == 0) times[path] = status.st_mtime;
  }
  return tree;
}

// The tree of three levels with its empty folders, each file with a time
// of its own.
std::map<std::string, time_t> writeDatedTree(const std::string& top, const HostTree& tree) {
  writeHostTree(top, tree, FIRST_TIME);
  std::map<std::string, time_t> times;
  time_t when = FIRST_TIME;
  for (const auto& [path, bytes] : tree) {
    if (path.back() == '/') continue;
    when += 2 * 3607;
    struct timeval both[2] = {{when, 0}, {when, 0}};
    utimes((top + "/" + path).c_str(), both);
    times[path] = when;
  }
  return times;
}

}  // namespace

// The acceptance of the tree: packed with `meldix-pack KIT.EXE DIR`, it comes
// back byte for byte, with every file's date and the empty folders, from
// meldix-unpack -d and from build/meldix, as DOS runs the stub.
TEST(UnpackTree, APackedTreeComesBackByteForByteWithItsDates) {
  TemporaryDirectory directory;
  const HostTree tree = sampleTree();
  std::map<std::string, time_t> times = writeDatedTree(directory.file("DIR"), tree);
  ProcessResult packed =
      runProcess({buildPath("meldix-pack"), testCpuOption(), "-q", directory.file("KIT.EXE"), directory.file("DIR")});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  fs::create_directories(directory.file("stub"));
  struct Row {
    const char* what;
    std::vector<std::string> words;
    std::string folder;  // where it runs
    std::string out;     // where the tree comes back
  };
  const Row rows[] = {
      {"meldix-unpack -d",
       {buildPath("meldix-unpack"), "-q", "-d", directory.file("out"), directory.file("KIT.EXE")},
       "",
       directory.file("out")},
      {"build/meldix",
       {buildPath("meldix"), directory.file("KIT.EXE"), "/Q"},
       directory.file("stub"),
       directory.file("stub")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ProcessResult run = runProcess(row.words, "", row.folder);
    EXPECT_EQ(run.exitCode, 0) << run.standardOutput << run.standardError;
    std::map<std::string, time_t> extractedTimes;
    HostTree extracted = treeIn(row.out, extractedTimes);
    EXPECT_EQ(extracted.size(), tree.size());
    for (const auto& [path, bytes] : tree) EXPECT_TRUE(extracted.count(path) == 1 && extracted[path] == bytes) << path;
    EXPECT_EQ(extractedTimes, times);
  }
  // The listing names each member by its path.
  ProcessResult listed = unpack({"-1", directory.file("KIT.EXE")});
  EXPECT_NE(listed.standardOutput.find("\nDATA\\LEVELS\\HARD\\F099.TXT\n"), std::string::npos) << listed.standardOutput;
}

// A pattern matches the member's name, or its path with slashes.
TEST(UnpackTree, PatternsMatchTheNameOrThePath) {
  TemporaryDirectory directory;
  Bytes archive = ArchiveBuilder()
                      .stored("TOP.TXT", bytesOf("top"))
                      .folder("DATA")
                      .stored("A.TXT", bytesOf("a"))
                      .folder("DATA\\SUB")
                      .stored("B.DAT", bytesOf("b"))
                      .end()
                      .bytes();
  writeFile(directory.file("K.EXE"), textOf(selfExtractingFile(archive, "K.EXE")));
  struct Row {
    std::vector<std::string> names;
    std::vector<std::string> extracted;  // below out, in name order
  };
  const Row rows[] = {
      {{"*.txt"}, {"DATA/", "DATA/A.TXT", "TOP.TXT"}},
      {{"data/sub/*"}, {"DATA/", "DATA/SUB/", "DATA/SUB/B.DAT"}},
      {{"B.DAT", "top.txt"}, {"DATA/", "DATA/SUB/", "DATA/SUB/B.DAT", "TOP.TXT"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.names[0]);
    std::string out = directory.file("out-" + std::to_string(&row - rows));
    std::vector<std::string> words = {"-q", "-d", out, directory.file("K.EXE")};
    words.insert(words.end(), row.names.begin(), row.names.end());
    ProcessResult run = unpack(words);
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(out))
      found.push_back(fs::relative(entry.path(), out).string() + (entry.is_directory() ? "/" : ""));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, row.extracted);
  }
}

// Folder paths the stub refuses, and a link or a file where a folder should
// be: the members in such a folder fail, nothing is written outside the
// output folder, and the other members are extracted.
TEST(UnpackTree, UnsafeFoldersAndEntriesInTheWayAreRefused) {
  struct Row {
    const char* what;
    std::string folder;
    std::string inTheWay;  // "link" or "file": made in out before the run, as the folder's first level
    std::string said;      // in the member's line
  };
  const Row rows[] = {
      {"a level ..", "..", "", "of its folder path is .., a folder"},
      {"a deeper ..", "DATA\\..\\..", "", "of its folder path is .., a folder"},
      {"a device name", "DATA\\CON", "", "the level CON of its folder path is that of a DOS device"},
      {"a drive", "C:\\DATA", "", "holds a path character"},
      {"a level that is no 8.3 name", "ABCDEFGHI", "", "the level ABCDEFGHI of its folder path is no DOS 8.3 name"},
      {"a level longer than a name field", "LONGFOLDERNAME", "", "is no DOS 8.3 name"},
      {"a link where a folder should be", "DATA", "link", "is not a folder"},
      {"a file where a folder should be", "DATA", "file", "is not a folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TemporaryDirectory directory;
    Bytes archive = ArchiveBuilder()
                        .stored("FIRST.TXT", bytesOf("first"))
                        .folder(row.folder)
                        .stored("EVIL.TXT", bytesOf("evil"))
                        .folder("")
                        .stored("LAST.TXT", bytesOf("last"))
                        .end()
                        .bytes();
    writeFile(directory.file("K.EXE"), textOf(selfExtractingFile(archive, "K.EXE")));
    std::string out = directory.file("work/out");
    fs::create_directories(out);
    fs::create_directories(directory.file("elsewhere"));
    if (row.inTheWay == "link") fs::create_directory_symlink(directory.file("elsewhere"), out + "/DATA");
    if (row.inTheWay == "file") writeFile(out + "/DATA", "a file");
    ProcessResult run = unpack({"-q", "-d", out, directory.file("K.EXE")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.standardError.find("EVIL.TXT: "), std::string::npos) << run.standardError;
    EXPECT_NE(run.standardError.find(row.said), std::string::npos) << run.standardError;
    EXPECT_EQ(readFile(out + "/FIRST.TXT"), "first");
    EXPECT_EQ(readFile(out + "/LAST.TXT"), "last");
    EXPECT_TRUE(fs::is_empty(directory.file("elsewhere")));
    std::vector<std::string> outside = namesIn(directory.file("work"));
    EXPECT_EQ(outside, std::vector<std::string>{"out"});
    EXPECT_EQ(namesIn(directory.path()), (std::vector<std::string>{"K.EXE", "elsewhere", "work"}));
    for (const auto& entry : fs::recursive_directory_iterator(directory.path()))
      EXPECT_EQ(entry.path().filename().string().find("EVIL"), std::string::npos) << entry.path();
  }
}

// meldix-pack -8 -L gives long folders short names and lists their long
// names: they come back by default, and --dos-names keeps the short ones.
TEST(UnpackTree, TheNameListGivesFoldersTheirLongNames) {
  TemporaryDirectory directory;
  const std::string in = directory.file("in");
  fs::create_directories(in + "/Game Data/Level Files");
  writeFile(in + "/Game Data/Level Files/First Level.dat", "one");
  writeFile(in + "/Game Data/readme.txt", "read me");
  writeFile(in + "/TOP.TXT", "top");
  ProcessResult packed = runProcess(
      {buildPath("meldix-pack"), testCpuOption(), "-q", "-8", "-L", "NAMES.TXT", directory.file("K.EXE"), in});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  ProcessResult run = unpack({"-q", "-d", directory.file("long"), directory.file("K.EXE")});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(readFile(directory.file("long/Game Data/Level Files/First Level.dat")), "one");
  EXPECT_EQ(readFile(directory.file("long/Game Data/readme.txt")), "read me");
  EXPECT_EQ(namesIn(directory.file("long")), (std::vector<std::string>{"Game Data", "TOP.TXT"}));
  ProcessResult dos = unpack({"-q", "--dos-names", "-d", directory.file("dos"), directory.file("K.EXE")});
  EXPECT_EQ(dos.exitCode, 0) << dos.standardError;
  EXPECT_EQ(namesIn(directory.file("dos")), (std::vector<std::string>{"GAMEDA~1", "NAMES.TXT", "TOP.TXT"}));
  EXPECT_EQ(readFile(directory.file("dos/GAMEDA~1/LEVELF~1/FIRSTL~1.DAT")), "one");
  // The list shows the DOS path and the long one.
  ProcessResult listed = unpack({"-l", directory.file("K.EXE"), "*first*"});
  EXPECT_NE(listed.standardOutput.find("  GAMEDA~1\\LEVELF~1\\FIRSTL~1.DAT  Game Data/Level Files/First Level.dat\n"),
            std::string::npos)
      << listed.standardOutput;
}
