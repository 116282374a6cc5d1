// build/meldix on real folders: a packed tree comes back byte for byte with
// its dates, its empty folder too; folders are made inside the output folder
// the run opened, and a link or a file where a folder belongs fails the
// members in it and writes nothing elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/FolderTree.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tools/common/ArchiveFormat.h"
#include "tools/common/SfxWriter.h"

namespace {

namespace fs = std::filesystem;

// Every file below top, by its path from top ('/' between levels), and
// every empty folder, with a '/' behind it and no bytes.
HostTree treeIn(const std::string& top) {
  HostTree tree;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    std::string path = fs::relative(entry.path(), top).string();
    if (entry.is_directory()) {
      if (fs::is_empty(entry.path())) tree[path + "/"] = {};
    } else {
      tree[path] = bytesOf(readFile(entry.path().string()));
    }
  }
  return tree;
}

// A host tree as DOS names it: every level upper-case.
HostTree upperCase(const HostTree& tree) {
  HostTree upper;
  for (const auto& [path, bytes] : tree) {
    std::string name = path;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper[name] = bytes;
  }
  return upper;
}

TEST(FolderHost, APackedTreeComesBackWithItsDates) {
  TemporaryDirectory directory;
  const std::string source = directory.file("KIT");
  fs::create_directories(source);
  const time_t when = localTime(2024, 3, 9, 10, 20, 30);
  const HostTree tree = sampleTree();
  writeHostTree(source, tree, when);
  ProcessResult packed = runProcess({buildPath("meldix-pack"), "-q", directory.file("KIT.EXE"), source});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  const std::string out = directory.file("out");
  fs::create_directories(out);
  ProcessResult run = runProcess({buildPath("meldix"), directory.file("KIT.EXE"), "/Q"}, "", out);
  EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
  EXPECT_EQ(treeIn(out), upperCase(tree));
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.is_directory()) continue;
    struct stat status;
    ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, when) << entry.path();
  }
}

// What lies in a folder's place: a link to a folder outside, a file, or a
// link to a file; each member in it fails as a create fails, and the run goes
// on. Under a typed output path as well.
TEST(FolderHost, ALinkOrAFileWhereAFolderBelongsFailsItsMembers) {
  const Bytes archive = folderPiecesArchive({"DATA\\", "A.TXT", "DATA\\SUB\\", "B.TXT", "GOOD\\", "C.TXT"});
  const std::string failed = " - CREATE failed.";
  const std::string expected = folderAnnounceLine("DATA", "A.TXT") + failed + folderAnnounceLine("DATA\\SUB", "B.TXT") +
                               failed + folderAnnounceLine("GOOD", "C.TXT");
  const struct {
    const char* what;
    std::function<void(const std::string& folder, const std::string& outside)> prepare;
  } CASES[] = {
      {"a link to a folder outside",
       [](const std::string& folder, const std::string& outside) { fs::create_directory_symlink(outside, folder); }},
      {"a file", [](const std::string& folder, const std::string&) { writeFile(folder, "in the way"); }},
      {"a dangling link",
       [](const std::string& folder, const std::string& outside) { fs::create_symlink(outside + "/GONE", folder); }}};
  for (const auto& row : CASES) {
    for (const std::string typed : {"", "OUT"}) {
      TemporaryDirectory directory;
      const std::string sfx = directory.file("KIT.EXE");
      writeFile(sfx, textOf(selfExtractingFile(archive, "KIT.EXE")));
      const std::string outside = directory.file("outside");
      fs::create_directories(outside);
      const std::string work = directory.file("work");
      const std::string top = typed.empty() ? work : work + "/" + typed;
      fs::create_directories(top);
      row.prepare(top + "/DATA", outside);
      std::vector<std::string> words = {buildPath("meldix"), sfx, "/Q"};
      if (!typed.empty()) words.push_back(typed + "\\");
      ProcessResult run = runProcess(words, "", work);
      EXPECT_NE(run.standardOutput.find(expected), std::string::npos) << row.what << ", " << typed << "\n"
                                                                      << run.standardOutput;
      EXPECT_EQ(run.exitCode, 2) << row.what << ", " << typed;
      EXPECT_TRUE(namesIn(outside).empty()) << row.what << ", " << typed;
      EXPECT_EQ(readFile(top + "/GOOD/C.TXT"), "C.TXT") << row.what << ", " << typed;
    }
  }
}

}  // namespace
