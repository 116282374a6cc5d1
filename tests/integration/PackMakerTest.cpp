// What makers expect of meldix-pack: reproducible dates (SOURCE_DATE_EPOCH,
// --date), inputs from a file (@LIST), -x without regard to case, and a note
// when a forced method makes a member larger than stored.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <nlohmann/json.hpp>
#include <random>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

// Each test starts in a new temporary folder with one file dated now and one dated 1999, runs
// meldix-pack inside it through pack(), and reads the stored dates back through times(), so what
// is checked is what the archive holds.
class PackMaker : public testing::Test {
 protected:
  void SetUp() override {
    writeFile(directory_.file("new.txt"), "a new file");
    writeFile(directory_.file("OLD.TXT"), "an old file");
    // Access time, then modification time. The 10 seconds are even because DOS times count in
    // steps of two seconds; an odd second would not come back unchanged.
    struct utimbuf old = {localTime(1999, 5, 6, 7, 8, 10), localTime(1999, 5, 6, 7, 8, 10)};
    utime(directory_.file("OLD.TXT").c_str(), &old);
  }
  // env sets the NAME=value words for this one run, so the test process keeps its own environment.
  // The packer runs inside the folder, which lets the words name files without a path.
  ProcessResult pack(const std::vector<std::string>& environment, const std::vector<std::string>& words) {
    std::vector<std::string> command = {"/usr/bin/env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), {buildPath("meldix-pack"), testCpuOption(), "-q"});
    command.insert(command.end(), words.begin(), words.end());
    return runProcess(command, "", directory_.path());
  }
  // The members' stored times by name, as meldix-unpack lists them.
  std::map<std::string, std::string> times(const std::string& sfx) {
    ProcessResult listed = runProcess({buildPath("meldix-unpack"), "--json", directory_.file(sfx)});
    // EXPECT and not ASSERT, since ASSERT works only in functions that return void.
    EXPECT_EQ(listed.exitCode, 0) << listed.standardError << listed.standardOutput;
    std::map<std::string, std::string> found;
    nlohmann::json document = nlohmann::json::parse(listed.standardOutput);
    for (const auto& member : document["members"])
      found[member["name"].get<std::string>()] =
          member["date"].get<std::string>() + "T" + member["time"].get<std::string>();
    return found;
  }
  TemporaryDirectory directory_;
};

struct DateCase {
  std::vector<std::string> environment;
  std::vector<std::string> options;
  std::string newTime;  // OLD.TXT keeps 1999-05-06T07:08:10 in every row
};

TEST_F(PackMaker, SourceDateEpochAndDateClampMemberDates) {
  struct tm local = {};
  // In UTC this is 2001-09-09T01:46:40. The stored times are local, so the expected text goes
  // through localtime_r and holds in whatever zone the test runs.
  time_t epoch = 1000000000;
  localtime_r(&epoch, &local);
  char epochTime[32];
  strftime(epochTime, sizeof epochTime, "%Y-%m-%dT%H:%M:%S", &local);
  // The last row sets both the variable and --date, with different dates: the option has to win.
  const DateCase CASES[] = {
      {{"SOURCE_DATE_EPOCH=1000000000"}, {}, epochTime},
      {{}, {"--date=@1000000000"}, epochTime},
      {{}, {"--date=2020-01-02"}, "2020-01-02T00:00:00"},
      {{"SOURCE_DATE_EPOCH=1000000000"}, {"--date=2020-01-02T03:04:06"}, "2020-01-02T03:04:06"},
  };
  for (const DateCase& row : CASES) {
    std::vector<std::string> words = row.options;
    words.insert(words.end(), {"D.EXE", "new.txt", "OLD.TXT"});
    ProcessResult made = pack(row.environment, words);
    ASSERT_EQ(made.exitCode, 0) << made.standardError;
    std::map<std::string, std::string> found = times("D.EXE");
    // new.txt was written just now, later than each row's date, and is pulled back to it; OLD.TXT
    // is earlier and stays. A missing member reads as an empty string and fails the comparison.
    EXPECT_EQ(found["NEW.TXT"], row.newTime);
    EXPECT_EQ(found["OLD.TXT"], "1999-05-06T07:08:10");
  }
  // The same inputs touched at another time make the same file.
  ASSERT_EQ(pack({"SOURCE_DATE_EPOCH=1000000000"}, {"ONE.EXE", "new.txt"}).exitCode, 0);
  writeFile(directory_.file("new.txt"), "a new file");
  ASSERT_EQ(pack({"SOURCE_DATE_EPOCH=1000000000"}, {"TWO.EXE", "new.txt"}).exitCode, 0);
  std::string one = readFile(directory_.file("ONE.EXE"));
  std::string two = readFile(directory_.file("TWO.EXE"));
  EXPECT_EQ(one.substr(one.size() - 200), two.substr(two.size() - 200));
  EXPECT_EQ(pack({"SOURCE_DATE_EPOCH=soon"}, {"BAD.EXE", "new.txt"}).exitCode, 2);
}

TEST_F(PackMaker, InputsFromAListAndExcludeWithoutCase) {
  // One line ends in CR LF, one is empty, one ends in LF: exactly two members show that the CR is
  // dropped and the empty line skipped.
  writeFile(directory_.file("inputs"), "new.txt\r\n\nOLD.TXT\n");
  ASSERT_EQ(pack({}, {"L.EXE", "@inputs"}).exitCode, 0);
  EXPECT_EQ(times("L.EXE").size(), 2u);
  // The upper-case pattern has to match new.txt as well, which leaves the file named inputs as the
  // one member.
  ProcessResult excluded = pack({}, {"-x", "*.TXT", "X.EXE", "new.txt", "OLD.TXT", "inputs"});
  ASSERT_EQ(excluded.exitCode, 0) << excluded.standardError;
  std::map<std::string, std::string> found = times("X.EXE");
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(found.count("INPUTS"), 1u);
  EXPECT_EQ(pack({}, {"M.EXE", "@missing"}).exitCode, 2);
}

TEST_F(PackMaker, AForcedMethodThatGrowsAMemberIsNoted) {
  std::mt19937 random(16);
  std::string noise;
  for (int i = 0; i < 4000; ++i) noise += static_cast<char>(random() & 0xFF);
  writeFile(directory_.file("NOISE.BIN"), noise);
  // The command is built by hand because pack() adds -q, and this test reads the messages.
  std::vector<std::string> command = {buildPath("meldix-pack"), testCpuOption(), "-m", "8", "N.EXE", "NOISE.BIN"};
  ProcessResult made = runProcess(command, "", directory_.path());
  ASSERT_EQ(made.exitCode, 0) << made.standardError;
  EXPECT_NE(made.standardError.find("meldix-pack: NOISE.BIN: method 8 makes it larger than stored ("),
            std::string::npos)
      << made.standardError;
  ProcessResult chosen =
      runProcess({buildPath("meldix-pack"), testCpuOption(), "C.EXE", "NOISE.BIN"}, "", directory_.path());
  EXPECT_EQ(chosen.standardError.find("larger than stored"), std::string::npos) << chosen.standardError;
}

}  // namespace
