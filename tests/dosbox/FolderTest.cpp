// Trees of folders on DOS. The build's stub rebuilds a packed tree of three
// levels and some 200 files, its empty folders too, byte for byte, as the
// host build does. A file with folders run by a stub made before folders
// were known (copies of both are fixtures): every file comes out flat into
// the one output folder, byte for byte, with the transcript and exit code of
// the same members packed flat.
#include <gtest/gtest.h>

#include "tests/dosbox/DosboxHarness.h"
#include "tests/support/FolderTree.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

Bytes fixture(const std::string& name) {
  return bytesOf(readFile(std::string(MELDIX_SOURCE_DIR) + "/tests/fixtures/" + name));
}

// The stub of that processor as it was before folders.
Bytes stubWithoutFolders(StubCpu cpu) {
  return fixture(cpu == StubCpu::CPU_8086 ? "stubs-without-folders/MELDIX86.EXE" : "stubs-without-folders/MELDIX.EXE");
}

Bytes joined(Bytes stub, const Bytes& archive) {
  stub.insert(stub.end(), archive.begin(), archive.end());
  return stub;
}

// The archive meldix-pack makes of a tree, and what it says when it refuses.
Bytes packedArchive(const DosTarget& target, const HostTree& tree, std::string& error) {
  TemporaryDirectory directory;
  writeHostTree(directory.file("in"), tree, localTime(2001, 2, 3, 4, 5, 6));
  ProcessResult packed =
      runProcess({buildPath("meldix-pack"), "-q", target.cpuOption(), directory.file("T.EXE"), directory.file("in")});
  error = packed.standardError;
  if (packed.exitCode != 0) return {};
  ProcessResult bare =
      runProcess({buildPath("meldix-list"), "--extract-archive", directory.file("T.EXE"), directory.file("bare.arc")});
  error += bare.standardError;
  return bytesOf(readFile(directory.file("bare.arc")));
}

// Each file of the tree under its own name alone, as a flat extraction
// leaves it; the tree's names are all different.
std::map<std::string, Bytes> flattened(const HostTree& tree) {
  std::map<std::string, Bytes> files;
  for (const auto& [path, bytes] : tree) {
    if (path.back() == '/') continue;
    files[path.substr(path.rfind('/') + 1)] = bytes;
  }
  return files;
}

// One label per run: the tree's file and the same members without records,
// extracted and tested; a tree whose two files of one name meet as an
// existing file does (/R: the later one stays); and the tree with the
// build's stub, extracted and tested.
const char* const LABELS[] = {"tree",       "flat",       "tree_test", "flat_test",
                              "clash_tree", "clash_flat", "rebuilt",   "rebuilt_test"};

const HostTree CLASH_TREE = {{"A.TXT", bytesOf("top\r\n")}, {"SUB/A.TXT", bytesOf("in SUB\r\n")}, {"SUB/B.TXT", {}}};

struct Session {
  HostTree tree = sampleTree();
  std::string error;
  std::map<std::string, DosOutcome> outcomes;
  std::map<std::string, DosOutcome> host;  // build/meldix on the runs of the build's stub

  explicit Session(const DosTarget& target) {
    Bytes stub = stubWithoutFolders(target.cpu);
    Bytes archive = packedArchive(target, tree, error);
    Bytes clash = packedArchive(target, CLASH_TREE, error);
    if (archive.empty() || clash.empty()) return;
    const std::pair<Bytes, std::vector<std::string>> RUNS[] = {
        {joined(stub, archive), {}},
        {joined(stub, withoutFolderRecords(archive)), {}},
        {joined(stub, archive), {"/T"}},
        {joined(stub, withoutFolderRecords(archive)), {"/T"}},
        {joined(stub, clash), {"/R"}},
        {joined(stub, withoutFolderRecords(clash)), {"/R"}},
        {selfExtractingFile(archive, "T.EXE", target.stub()), {}},
        {selfExtractingFile(archive, "T.EXE", target.stub()), {"/T"}},
    };
    // A session for each pair: each run writes some 200 files, far more
    // than the session's time limit allows a case for.
    for (size_t pair = 0; pair < std::size(LABELS); pair += 2) {
      std::vector<DosCase> cases;
      for (size_t i = pair; i < pair + 2; ++i) {
        DosCase dosCase;
        dosCase.label = LABELS[i];
        dosCase.program = RUNS[i].first;
        dosCase.words = RUNS[i].second;
        dosCase.seconds = 60;
        cases.push_back(dosCase);
      }
      std::vector<DosOutcome> ran = runInEmulator(*target.emulator, cases, target.session());
      for (size_t i = 0; i < ran.size(); ++i) outcomes[LABELS[pair + i]] = ran[i];
      if (pair == 6) {
        for (size_t i = 0; i < cases.size(); ++i) host[LABELS[pair + i]] = runOnHost(cases[i]);
      }
    }
  }
};

class DosboxFolders : public SharedRunsSuite<Session> {
 protected:
  void SetUp() override {
    SharedRunsSuite::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(session->outcomes.size(), std::size(LABELS)) << session->error;
  }
};

}  // namespace

TEST_P(DosboxFolders, StubWithoutFoldersExtractsTheTreeFlat) {
  const DosOutcome& tree = session->outcomes.at("tree");
  const DosOutcome& flat = session->outcomes.at("flat");
  ASSERT_TRUE(tree.ran && flat.ran);
  EXPECT_EQ(tree.exitCode, 0) << tree.standardOutput;
  EXPECT_EQ(tree.standardOutput, flat.standardOutput);
  EXPECT_EQ(tree.files.size(), 198u);
  EXPECT_TRUE(tree.files == flattened(session->tree)) << tree.standardOutput;
  EXPECT_TRUE(flat.files == tree.files);
}

TEST_P(DosboxFolders, StubWithoutFoldersTestsTheTreeAsFlat) {
  const DosOutcome& tree = session->outcomes.at("tree_test");
  const DosOutcome& flat = session->outcomes.at("flat_test");
  ASSERT_TRUE(tree.ran && flat.ran);
  EXPECT_EQ(tree.exitCode, 0) << tree.standardOutput;
  EXPECT_EQ(tree.standardOutput, flat.standardOutput);
  EXPECT_TRUE(tree.files.empty());
}

TEST_P(DosboxFolders, StubWithoutFoldersMeetsAClashAsAnExistingFile) {
  const DosOutcome& tree = session->outcomes.at("clash_tree");
  const DosOutcome& flat = session->outcomes.at("clash_flat");
  ASSERT_TRUE(tree.ran && flat.ran);
  EXPECT_EQ(tree.exitCode, 0) << tree.standardOutput;
  EXPECT_EQ(tree.standardOutput, flat.standardOutput);
  EXPECT_EQ(tree.files, (std::map<std::string, Bytes>{{"A.TXT", bytesOf("in SUB\r\n")}, {"B.TXT", {}}}));
}

TEST_P(DosboxFolders, StubRebuildsTheTreeAsTheHostBuildDoes) {
  const DosOutcome& rebuilt = session->outcomes.at("rebuilt");
  const DosOutcome& host = session->host.at("rebuilt");
  ASSERT_TRUE(rebuilt.ran);
  EXPECT_EQ(rebuilt.exitCode, 0) << rebuilt.standardOutput;
  EXPECT_TRUE(rebuilt.files == session->tree) << rebuilt.standardOutput;
  EXPECT_EQ(rebuilt.standardOutput, host.standardOutput);
  EXPECT_EQ(rebuilt.exitCode, host.exitCode);
  EXPECT_TRUE(rebuilt.files == host.files);
}

TEST_P(DosboxFolders, StubTestsTheTreeAsTheHostBuildDoes) {
  const DosOutcome& tested = session->outcomes.at("rebuilt_test");
  const DosOutcome& host = session->host.at("rebuilt_test");
  ASSERT_TRUE(tested.ran);
  EXPECT_EQ(tested.exitCode, 0) << tested.standardOutput;
  EXPECT_EQ(tested.standardOutput, host.standardOutput);
  EXPECT_TRUE(tested.files.empty());
}

MELDIX_ON_EVERY_DOS_TARGET(DosboxFolders);
