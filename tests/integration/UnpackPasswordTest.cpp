// Passwords in meldix-unpack: every failure that a missing or wrong password
// explains says so in one line, whatever the decoder's symptom; a file cut
// short says that first; and on a terminal a scrambled file asks once for
// the password, without echo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/Process.h"
#include "tests/support/Terminal.h"
#include "tests/support/TestArchive.h"

namespace {

namespace fs = std::filesystem;

const std::string HINT = ": damaged, or the password is missing or wrong";

struct PasswordCase {
  const char* method;
  std::vector<std::string> password;  // the unpack words for it
  bool endsRun;                       // the stub's decoder ends its run inside the member
};

// Extraction decodes each member inside the walk and -t takes the walk's
// verdicts: both give the same words, extraction saying what it kept.
struct ModeCase {
  std::vector<std::string> words;  // the mode's words before FILE
  std::string ending;              // of the failure's line
};

std::vector<ModeCase> modeCases(const TemporaryDirectory& directory) {
  return {{{"-t"}, HINT}, {{"-d", directory.file("out")}, HINT + "; nothing kept"}};
}

TEST(UnpackPassword, EveryDecoderSymptomCarriesTheHint) {
  TemporaryDirectory directory;
  writeFile(directory.file("README.TXT"), textOf(sampleText(20000, 5)));
  const PasswordCase CASES[] = {
      {"2", {}, false}, {"2", {"-P", "wrong"}, false},     {"3", {}, false}, {"8", {}, true},
      {"9", {}, true},  {"9", {"--password=wrong"}, true},
  };
  for (const PasswordCase& row : CASES) {
    std::string sfx = directory.file(std::string("M") + row.method + ".EXE");
    ASSERT_EQ(runProcess({buildPath("meldix-pack"), testCpuOption(), "-q", "-m", row.method, "-P", "Sesame", sfx,
                          directory.file("README.TXT")})
                  .exitCode,
              0);
    for (const ModeCase& mode : modeCases(directory)) {
      SCOPED_TRACE(mode.words[0]);
      std::vector<std::string> words = {buildPath("meldix-unpack")};
      words.insert(words.end(), mode.words.begin(), mode.words.end());
      words.insert(words.end(), row.password.begin(), row.password.end());
      words.push_back(sfx);
      ProcessResult run = runProcess(words);
      EXPECT_EQ(run.exitCode, 1) << row.method;
      size_t line = run.standardError.find("meldix-unpack: README.TXT: ");
      ASSERT_NE(line, std::string::npos) << row.method << run.standardError;
      std::string said = run.standardError.substr(line, run.standardError.find('\n', line) - line);
      ASSERT_GE(said.size(), mode.ending.size()) << said;
      EXPECT_EQ(said.substr(said.size() - mode.ending.size()), mode.ending) << row.method << ": " << said;
      // One line says it all, also where the run ends inside the member.
      EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
      EXPECT_EQ(said.find("no member behind it") != std::string::npos, row.endsRun) << said;
      EXPECT_FALSE(std::filesystem::exists(directory.file("out/README.TXT"))) << row.method;
    }
    // Listing decodes only what the walk needs: a run that ends inside the
    // member is damage, said with the hint.
    std::vector<std::string> listing = {buildPath("meldix-unpack"), "-l"};
    listing.insert(listing.end(), row.password.begin(), row.password.end());
    listing.push_back(sfx);
    ProcessResult listed = runProcess(listing);
    EXPECT_EQ(listed.exitCode, row.endsRun ? 1 : 0) << row.method << listed.standardError;
    if (row.endsRun) {
      ASSERT_GE(listed.standardError.size(), HINT.size() + 1) << listed.standardError;
      EXPECT_EQ(listed.standardError.substr(listed.standardError.size() - HINT.size() - 1), HINT + "\n");
    }
    EXPECT_EQ(runProcess({buildPath("meldix-unpack"), "-t", "-P", "sesame", sfx}).exitCode, 0) << row.method;
  }
}

TEST(UnpackPassword, ACutFileSaysSoFirst) {
  TemporaryDirectory directory;
  std::string sfx = directory.file("CUT.EXE");
  Bytes file = selfExtractingFile(ArchiveBuilder().stored("BIG.DAT", sampleBinary(50000, 3)).end().bytes(), "CUT.EXE");
  file.resize(file.size() - 20000);
  writeFile(sfx, textOf(file));
  for (const ModeCase& mode : modeCases(directory)) {
    SCOPED_TRACE(mode.words[0]);
    std::vector<std::string> words = {buildPath("meldix-unpack")};
    words.insert(words.end(), mode.words.begin(), mode.words.end());
    words.push_back(sfx);
    ProcessResult run = runProcess(words);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.standardError.find("meldix-unpack: BIG.DAT: the file is cut short inside this member: "),
              std::string::npos)
        << run.standardError;
  }
}

// The password is asked for once, after the first member fails, and the
// member is tried again with it; the typed password is not shown. Extracting
// and testing alike: each decodes the members inside the one walk, which the
// typed password starts again from the member that failed.
TEST(UnpackPassword, ATerminalIsAskedOnceWithoutEcho) {
  if (!Terminal::available()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
  struct Row {
    const char* arguments;
    const char* shown;  // what the run shows behind the password, in order
  };
  const Row rows[] = {
      {"-d out", ""},
      {"-t", "okay     A.TXT\r\nokay     B.TXT\r\n2 members tested, 0 failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    TemporaryDirectory directory;
    writeFile(directory.file("A.TXT"), "first");
    writeFile(directory.file("B.TXT"), "second");
    ASSERT_EQ(runProcess({buildPath("meldix-pack"), testCpuOption(), "-q", "-g", "Sesame", directory.file("S.EXE"),
                          directory.file("A.TXT"), directory.file("B.TXT")})
                  .exitCode,
              0);
    Terminal terminal(directory.path());
    terminal.type("'" + buildPath("meldix-unpack") + "' " + row.arguments + " S.EXE; echo \"exit=$?\"");
    terminal.enter();
    ASSERT_TRUE(terminal.waitFor("meldix-unpack: password: ")) << terminal.output();
    terminal.type("sesame");
    terminal.enter();
    ASSERT_TRUE(terminal.waitFor("exit=0")) << terminal.output();
    EXPECT_EQ(terminal.output().find("sesame"), std::string::npos) << terminal.output();
    std::string after = terminal.output().substr(terminal.output().find("password: "));
    EXPECT_EQ(after.find("password: ", 1), std::string::npos) << after;
    EXPECT_NE(after.find(row.shown), std::string::npos) << after;
    if (std::string(row.arguments) == "-d out") {
      EXPECT_EQ(readFile(directory.file("out/A.TXT")), "first");
      EXPECT_EQ(readFile(directory.file("out/B.TXT")), "second");
    }
  }
}

}  // namespace
