// One member loop: for every file of the fuzz corpus and for hostile
// archives, meldix-list, meldix-unpack -l and -t and the stub's own runs on
// the host (extraction and /T) find the same members in the same order, and
// meldix-unpack extracts what the stub extracts. Where /T walks on otherwise
// than extraction, meldix-list says so, and the /T run agrees with the list
// up to that member.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "archive/FolderRecord.h"
#include "output/OutputName.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tools/common/Encoders.h"

namespace {

struct AgreementCase {
  std::string name;
  Bytes archive;
  std::string password;  // typed, as the user gives it to every program
};

const char FUZZ_PASSWORD_TAIL[] = " /GSECRET";  // the corpus's tail with a password (tests/fuzz/FuzzInput.cpp)

std::vector<AgreementCase> corpusCases() {
  std::vector<AgreementCase> cases;
  std::filesystem::path folder = std::filesystem::path(MELDIX_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AgreementCase row{"corpus " + file.filename().string(), {}, ""};
    if (!input.empty()) {
      row.archive.assign(input.begin() + 1, input.end());
      // The first byte picks the command tail; the one with a password is the fourth.
      if (input[0] % 6 == 3) row.password = std::string(FUZZ_PASSWORD_TAIL).substr(3);
    }
    cases.push_back(row);
  }
  return cases;
}

Bytes concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::vector<AgreementCase> hostileCases() {
  const Bytes unsqueezable = {0xFF, 0xFF};  // a tree count above any the stub takes: the run ends under /T
  const Bytes text = bytesOf("the outer member's own text, squeezed\r\n");
  const Bytes inner = ArchiveBuilder().stored("INNER.TXT", bytesOf("inside")).bytes();
  const Bytes outer = concat(encodeSqueezed(text), inner);
  MemberRecord wrongCrc = memberRecord(2, "BAD.TXT", bytesOf("bad"), bytesOf("bad"));
  wrongCrc.crc ^= 1;
  return {
      {"A:B (method 4, FF FF) and OK.TXT",
       ArchiveBuilder().member(4, "A:B", unsqueezable, {}).stored("OK.TXT", bytesOf("ok")).end().bytes(), ""},
      {"A:B and HIDDEN.BAT behind OK.TXT",
       ArchiveBuilder()
           .member(4, "A:B", unsqueezable, {})
           .stored("OK.TXT", bytesOf("ok"))
           .stored("HIDDEN.BAT", bytesOf("echo hidden"))
           .end()
           .bytes(),
       ""},
      {"a refused name whose data hide a member that only /T finds",
       ArchiveBuilder().member(4, "C:D.TXT", outer, text).stored("LAST.TXT", bytesOf("last")).end().bytes(), ""},
      {"a member hidden behind a decoder's end",
       ArchiveBuilder().member(4, "OUTER.TXT", outer, text).stored("LAST.TXT", bytesOf("last")).end().bytes(), ""},
      {"a device name and a CRC mismatch among good members",
       ArchiveBuilder()
           .stored("A.TXT", bytesOf("a"))
           .stored("CON.TXT", bytesOf("device"))
           .member(wrongCrc, bytesOf("bad"))
           .stored("B.TXT", bytesOf("b"))
           .end()
           .bytes(),
       ""},
      {"stray bytes and a mark without a method",
       ArchiveBuilder()
           .stored("A.TXT", bytesOf("a"))
           .raw({'x', 0x1A, 0x41, 'y'})
           .stored("B.TXT", bytesOf("b"))
           .end()
           .bytes(),
       ""},
      {"no end marker", ArchiveBuilder().stored("A.TXT", bytesOf("a")).bytes(), ""},
  };
}

// The names the stub announces, in order, as it shows them.
// The names the announce lines show, each behind the folder part that
// folderParts gives for it (the folder and a backslash, or nothing).
std::vector<std::string> announcedNames(const std::string& transcript, const std::vector<std::string>& folderParts) {
  std::vector<std::string> names;
  const std::string arrow = "ing > ";
  for (size_t at = transcript.find(arrow); at != std::string::npos; at = transcript.find(arrow, at + 1)) {
    const std::string part = names.size() < folderParts.size() ? folderParts[names.size()] : "";
    std::string field = transcript.substr(at + arrow.size(), part.size() + NAME_FIELD_SIZE);
    names.push_back(field.substr(0, field.find('\0')));
  }
  return names;
}

// The folder part of the member whose header is at headerOffset: the path
// of the last whole folder record in front of it, and a backslash.
std::string folderPartAt(const Bytes& file, uint64_t headerOffset) {
  std::string path;
  for (uint64_t at = 0; at + 1 < headerOffset; ++at) {
    if (file[at] != HEADER_MARK || file[at + 1] != FOLDER_METHOD) continue;
    size_t count = std::min<size_t>(FOLDER_BODY_MAX, headerOffset - at - 2);
    for (size_t length = 1; length <= count; ++length) {
      FolderBody body = judgeFolderBody(file.data() + at + 2, static_cast<uint8_t>(length));
      if (body == FolderBody::NOT_A_RECORD) break;
      if (body == FolderBody::RECORD) {
        path.assign(reinterpret_cast<const char*>(file.data() + at + 2), length - 1 - FOLDER_CHECK_SIZE);
        break;
      }
    }
  }
  return path.empty() ? "" : path + "\\";
}

// The member's name as the stub's announce line shows it, from the file.
std::string shownNameAt(const Bytes& file, uint64_t headerOffset) {
  std::string name;
  for (size_t i = 0; i < NAME_FIELD_SIZE && headerOffset + 2 + i < file.size(); ++i) {
    uint8_t character = file[headerOffset + 2 + i];
    if (character == 0) break;
    name += shownNameCharacter(character);
  }
  return name;
}

// What the folder holds, upper-cased: each file by its path below it, each
// folder by its path and a slash.
std::set<std::string> upperCasePathsIn(const std::string& folder) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string path = std::filesystem::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : "");
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::toupper(c); });
    paths.insert(path);
  }
  return paths;
}

class MemberLoopAgreement : public testing::TestWithParam<AgreementCase> {};

TEST_P(MemberLoopAgreement, EveryProgramFindsTheMembersTheStubExtracts) {
  const AgreementCase& row = GetParam();
  TemporaryDirectory directory;
  const std::string sfx = directory.file("AGREE.EXE");
  const Bytes file = selfExtractingFile(row.archive, "AGREE.EXE");
  writeFile(sfx, textOf(file));
  std::vector<std::string> listWords = {buildPath("meldix-list"), "--json", "--verify"};
  std::vector<std::string> unpackPassword;
  std::vector<std::string> stubPassword;
  if (!row.password.empty()) {
    listWords.insert(listWords.end(), {"-p", row.password});
    unpackPassword = {"-P", row.password};
    stubPassword = {"/G" + row.password};
  }
  listWords.push_back(sfx);
  ProcessResult listed = runProcess(listWords);
  nlohmann::json report = nlohmann::json::parse(listed.standardOutput)[0];
  std::vector<uint64_t> offsets;
  std::vector<std::string> names;
  std::vector<std::string> folderParts;
  std::vector<bool> passed;
  for (const auto& member : report["members"]) {
    offsets.push_back(member["offset"].get<uint64_t>());
    folderParts.push_back(folderPartAt(file, offsets.back()));
    names.push_back(folderParts.back() + shownNameAt(file, offsets.back()));
    passed.push_back(member.contains("check") && member["check"]["passed"].get<bool>());
  }
  std::optional<uint64_t> testDiffersAt;
  for (const auto& finding : report["findings"]) {
    if (finding["message"].get<std::string>().rfind("with /T the stub walks on otherwise", 0) == 0)
      testDiffersAt = finding["offset"].get<uint64_t>();
  }

  // meldix-unpack -l: the same members at the same offsets.
  std::vector<std::string> listWordsOfUnpack = {buildPath("meldix-unpack"), "-l", "--json"};
  listWordsOfUnpack.insert(listWordsOfUnpack.end(), unpackPassword.begin(), unpackPassword.end());
  listWordsOfUnpack.push_back(sfx);
  nlohmann::json unpackList = nlohmann::json::parse(runProcess(listWordsOfUnpack).standardOutput);
  std::vector<uint64_t> unpackOffsets;
  for (const auto& member : unpackList["members"]) unpackOffsets.push_back(member["offset"].get<uint64_t>());
  EXPECT_EQ(unpackOffsets, offsets) << row.name;

  // meldix-unpack -t: a line per member, its verdict the list's.
  std::vector<std::string> testWords = {buildPath("meldix-unpack"), "-t"};
  testWords.insert(testWords.end(), unpackPassword.begin(), unpackPassword.end());
  testWords.push_back(sfx);
  ProcessResult tested = runProcess(testWords);
  std::vector<bool> testedPassed;
  std::istringstream lines(tested.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("okay ", 0) == 0) testedPassed.push_back(true);
    if (line.rfind("FAILED ", 0) == 0) testedPassed.push_back(false);
  }
  EXPECT_EQ(testedPassed, passed) << row.name << "\n" << tested.standardOutput;

  // The stub extracting: it announces the listed members; meldix-unpack
  // writes the files it writes (those that fail their check too, which the
  // stub leaves as it made them).
  const std::string stubFolder = directory.file("stub");
  const std::string unpackFolder = directory.file("unpack");
  std::filesystem::create_directories(stubFolder);
  std::vector<std::string> extractWords = {buildPath("meldix"), sfx, "/R", "/Q"};
  extractWords.insert(extractWords.end(), stubPassword.begin(), stubPassword.end());
  ProcessResult extracted = runProcess(extractWords, "", stubFolder);
  EXPECT_EQ(announcedNames(extracted.standardOutput, folderParts), names) << row.name;
  std::vector<std::string> unpackWords = {buildPath("meldix-unpack"), "-q", "--keep-broken", "-d", unpackFolder};
  unpackWords.insert(unpackWords.end(), unpackPassword.begin(), unpackPassword.end());
  unpackWords.push_back(sfx);
  (void)runProcess(unpackWords);
  if (!std::filesystem::exists(unpackFolder)) std::filesystem::create_directories(unpackFolder);
  EXPECT_EQ(upperCasePathsIn(unpackFolder), upperCasePathsIn(stubFolder)) << row.name;

  // The stub testing: the listed members, or where the list says /T walks
  // on otherwise, the same members up to that one.
  std::vector<std::string> testStubWords = {buildPath("meldix"), sfx, "/T", "/Q"};
  testStubWords.insert(testStubWords.end(), stubPassword.begin(), stubPassword.end());
  std::vector<std::string> testedNames = announcedNames(runProcess(testStubWords).standardOutput, folderParts);
  if (!testDiffersAt) {
    EXPECT_EQ(testedNames, names) << row.name;
  } else {
    size_t upTo = std::find(offsets.begin(), offsets.end(), *testDiffersAt) - offsets.begin();
    ASSERT_LT(upTo, names.size()) << row.name;
    std::vector<std::string> alike(names.begin(), names.begin() + static_cast<ptrdiff_t>(upTo + 1));
    ASSERT_GE(testedNames.size(), alike.size()) << row.name;
    EXPECT_EQ(std::vector<std::string>(testedNames.begin(), testedNames.begin() + static_cast<ptrdiff_t>(upTo + 1)),
              alike)
        << row.name;
    EXPECT_NE(testedNames, names) << row.name;
  }
}

std::vector<AgreementCase> allCases() {
  std::vector<AgreementCase> cases = corpusCases();
  for (const AgreementCase& row : hostileCases()) cases.push_back(row);
  return cases;
}

std::string caseName(const testing::TestParamInfo<AgreementCase>& info) {
  std::string name;
  for (char character : info.param.name) name += std::isalnum(static_cast<unsigned char>(character)) ? character : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(CorpusAndHostile, MemberLoopAgreement, testing::ValuesIn(allCases()), caseName);

// The two examples, spelt out: what extraction writes, the list shows.
TEST(MemberLoopAgreementExamples, TheListShowsTheMemberBehindARefusedOne) {
  TemporaryDirectory directory;
  const std::string sfx = directory.file("KIT.EXE");
  writeFile(sfx, textOf(selfExtractingFile(ArchiveBuilder()
                                               .member(4, "A:B", {0xFF, 0xFF}, {})
                                               .stored("OK.TXT", bytesOf("ok"))
                                               .stored("HIDDEN.BAT", bytesOf("echo hidden"))
                                               .end()
                                               .bytes(),
                                           "KIT.EXE")));
  ProcessResult listed = runProcess({buildPath("meldix-list"), sfx});
  EXPECT_NE(listed.standardOutput.find("OK.TXT"), std::string::npos) << listed.standardOutput;
  EXPECT_NE(listed.standardOutput.find("HIDDEN.BAT"), std::string::npos) << listed.standardOutput;
  EXPECT_NE(listed.standardOutput.find("with /T the stub walks on otherwise than it extracts: it decodes the member at "
                                       "offset " +
                                       std::to_string(testStub().fileSize) +
                                       ", whose name it refuses to extract, and ends the run there (invalid decode "
                                       "tree count); it tests no member behind it"),
            std::string::npos)
      << listed.standardOutput;
  ProcessResult unpackList = runProcess({buildPath("meldix-unpack"), "-l", sfx});
  EXPECT_NE(unpackList.standardOutput.find("HIDDEN.BAT"), std::string::npos) << unpackList.standardOutput;
}

}  // namespace
