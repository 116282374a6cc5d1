// The command tail as DOS passes it, and what the program makes of it.
#include <gtest/gtest.h>

#include "archive/InputStream.h"
#include "archive/Selection.h"
#include "output/OutputFile.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"
#include "tests/unit/MemoryDosRunSupport.h"

namespace {

// RUNS means only that the tail was accepted; the run itself still finds no member to extract.
enum class Outcome { RUNS, INVALID, HELP };

// Only RUNS rows have their last four fields compared. HELP and INVALID rows return earlier and
// leave them empty, even where an option was given, as in " /R /X".
struct TailCase {
  const char* tail;
  Outcome outcome;
  const char* options;  // letters of the options set: R Q P T
  std::string password;
  std::vector<std::string> patterns;  // 11 characters each
  const char* prefix;                 // the output path as stored, or "" for none
};

// Reads the options that the last run left in the global runOptions, so call it before another
// run. The order is fixed: " /rq -t" must be written "RQT" in the table.
std::string optionLetters() {
  std::string letters;
  if (runOptions.reuse) letters += 'R';
  if (runOptions.quiet) letters += 'Q';
  if (runOptions.toStdout) letters += 'P';
  if (runOptions.testOnly) letters += 'T';
  return letters;
}

// The 0xFF that ends the help message is never printed, so the expected text stops in front of it.
const std::string HELP_TEXT = [] {
  std::string text = HELP_SCREEN;
  return text.substr(0, text.find('\xFF'));
}();

class CommandTail : public testing::TestWithParam<TailCase> {};

// The archive holds nothing but an end marker, so the tail alone decides the outcome. What was
// parsed is then read from the globals the run left behind.
TEST_P(CommandTail, GivesOptionsPasswordPatternsAndPrefix) {
  const TailCase& row = GetParam();
  MemoryDosResult result = runArchive(ArchiveBuilder().end().bytes(), row.tail);
  std::string start = bannerText();
  switch (row.outcome) {
    case Outcome::HELP:
      EXPECT_EQ(result.standardOutput, start + HELP_TEXT);
      EXPECT_EQ(result.exitCode, 0);
      return;
    case Outcome::INVALID:
      // The bell depends on the options parsed before the bad word: " /Q A.TEXT" is refused
      // without it, " A.TEXT" with it.
      EXPECT_EQ(result.standardOutput, start + "\r\nInvalid filespec(s)" + (runOptions.quiet ? "" : "\a"));
      EXPECT_EQ(result.exitCode, 1);
      return;
    case Outcome::RUNS: break;
  }
  EXPECT_EQ(optionLetters(), row.options);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(password.text), password.length), row.password);
  std::vector<std::string> patterns;
  for (uint8_t i = 0; i < selectionList.patternCount; ++i) {
    patterns.emplace_back(reinterpret_cast<const char*>(selectionList.patterns[i].characters), PATTERN_SIZE);
  }
  // Each pattern is a blank-padded name of 8 and extension of 3 without a dot, so "A.TXT" becomes
  // A, seven blanks and TXT.
  EXPECT_EQ(patterns, row.patterns);
  // namePosition is where a member's name goes behind the folder, so the prefix includes the
  // closing backslash: "D:\OUT" gives 7 characters and "D:\OUT\".
  EXPECT_EQ(std::string(outputPath.text, outputPath.namePosition), row.prefix);
}

// "*" fills only the part it stands in: "*.*" gives eleven question marks, "*" alone eight and a
// blank extension.
const std::string UPPER_ALL = std::string(8, '?') + "???";
const std::string NAME_ALL = std::string(8, '?') + "   ";

// Upper-casing takes 20h off the characters behind z too, so "{" (7Bh) becomes "[" (5Bh). A
// password runs to the next blank, slashes included, and is cut at 32 characters; a second /G
// replaces the first. An output path keeps its case and commas, gains a backslash if it has none
// at its end, and ends the parsing: the pattern in " D:\OUT *.DOC" is not taken.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandTail,
    testing::Values(
        TailCase{"", Outcome::RUNS, "", "", {}, ""}, TailCase{" /rq -t", Outcome::RUNS, "RQT", "", {}, ""},
        TailCase{" /R /Q /T", Outcome::RUNS, "RQT", "", {}, ""}, TailCase{" /RQT", Outcome::RUNS, "RQT", "", {}, ""},
        TailCase{" /R/Q -P-T", Outcome::RUNS, "RQPT", "", {}, ""},
        TailCase{" \t/r\t-p", Outcome::RUNS, "RP", "", {}, ""}, TailCase{" / -", Outcome::RUNS, "", "", {}, ""},
        TailCase{" /gabc", Outcome::RUNS, "", "ABC", {}, ""}, TailCase{" /G{|}~", Outcome::RUNS, "", "[\\]^", {}, ""},
        TailCase{" /Gxy/T", Outcome::RUNS, "", "XY/T", {}, ""}, TailCase{" /Gxy   ", Outcome::RUNS, "", "XY", {}, ""},
        TailCase{" /Gxy A.TXT", Outcome::RUNS, "", "XY", {"A       TXT"}, ""},
        TailCase{" /G", Outcome::RUNS, "", "", {}, ""}, TailCase{" /G A", Outcome::RUNS, "", "", {"A          "}, ""},
        TailCase{" /Gfirst /Gsecond", Outcome::RUNS, "", "SECOND", {}, ""},
        TailCase{" /G0123456789012345678901234567890123456789",
                 Outcome::RUNS,
                 "",
                 "01234567890123456789012345678901",
                 {},
                 ""},
        TailCase{" /RGpw", Outcome::RUNS, "R", "PW", {}, ""}, TailCase{" /H", Outcome::HELP, "", "", {}, ""},
        TailCase{" /?", Outcome::HELP, "", "", {}, ""}, TailCase{" /R /X", Outcome::HELP, "", "", {}, ""},
        TailCase{" A.TXT/R", Outcome::RUNS, "", "", {"A       TXT"}, ""},
        TailCase{" *.*", Outcome::RUNS, "", "", {UPPER_ALL}, ""}, TailCase{" *", Outcome::RUNS, "", "", {NAME_ALL}, ""},
        TailCase{" A*", Outcome::RUNS, "", "", {"A???????   "}, ""},
        TailCase{" .TXT", Outcome::RUNS, "", "", {"        TXT"}, ""},
        TailCase{" a?x.d", Outcome::RUNS, "", "", {"A?X     D  "}, ""},
        TailCase{" ABCDEFGH*", Outcome::RUNS, "", "", {"ABCDEFGH   "}, ""},
        TailCase{" A**", Outcome::RUNS, "", "", {NAME_ALL.substr(0, 0) + "A???????   "}, ""},
        TailCase{" A*.T*", Outcome::RUNS, "", "", {"A???????T??"}, ""},
        TailCase{" A.B:X", Outcome::RUNS, "", "", {"A       B:X"}, ""},
        TailCase{" A,B", Outcome::RUNS, "", "", {"A          ", "B          "}, ""},
        TailCase{" A B", Outcome::RUNS, "", "", {"A          ", "B          "}, ""},
        TailCase{" ,", Outcome::RUNS, "", "", {"           "}, ""},
        TailCase{" {x}.~", Outcome::RUNS, "", "", {"[X]     ^  "}, ""},
        TailCase{" A.TEXT", Outcome::INVALID, "", "", {}, ""}, TailCase{" /Q A.TEXT", Outcome::INVALID, "", "", {}, ""},
        TailCase{" ABCDEFGHI.TXT", Outcome::INVALID, "", "", {}, ""},
        TailCase{" A*B", Outcome::INVALID, "", "", {}, ""}, TailCase{" A.*B", Outcome::INVALID, "", "", {}, ""},
        TailCase{" D:\\OUT", Outcome::RUNS, "", "", {}, "D:\\OUT\\"},
        TailCase{" D:\\OUT\\", Outcome::RUNS, "", "", {}, "D:\\OUT\\"},
        TailCase{" D:", Outcome::RUNS, "", "", {}, "D:\\"},
        TailCase{" \\TMP\\OUT", Outcome::RUNS, "", "", {}, "\\TMP\\OUT\\"},
        TailCase{" sub\\dir", Outcome::RUNS, "", "", {}, "sub\\dir\\"},
        TailCase{" *.DOC D:\\OUT", Outcome::RUNS, "", "", {"????????DOC"}, "D:\\OUT\\"},
        TailCase{" D:\\OUT *.DOC", Outcome::RUNS, "", "", {}, "D:\\OUT\\"},
        TailCase{" /Gp d:\\x,y", Outcome::RUNS, "", "P", {}, "d:\\x,y\\"}));

TEST(CommandTailLimits, SixteenPatternsFitAndSeventeenAreRefused) {
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += " F" + std::to_string(i);
  // "D:\" and 59 letters make 62 characters, and the added backslash makes the 63 expected below.
  // The whole tail has 54 + 63 = 117 characters, which a DOS command tail can hold.
  MemoryDosResult fits = runArchive(ArchiveBuilder().end().bytes(), sixteen + " D:\\" + std::string(59, 'P'));
  EXPECT_EQ(selectionList.patternCount, 16);
  EXPECT_EQ(outputPath.namePosition, 63);
  EXPECT_EQ(fits.exitCode, 1);  // nothing matched
  MemoryDosResult refused = runArchive(ArchiveBuilder().end().bytes(), sixteen + " F16");
  EXPECT_EQ(refused.standardOutput, bannerText() + "\r\nInvalid filespec(s)\a");
  EXPECT_EQ(refused.exitCode, 1);
}

// One letter more than in the test above: 3 + 60 and the backslash make 64, so the longest prefix
// accepted is 63. The sixteen patterns are the same and known to fit, so the refusal can only come
// from the path.
TEST(CommandTailLimits, OutputPathThatLeavesNoRoomForTheNameIsRefused) {
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += " F" + std::to_string(i);
  MemoryDosResult refused = runArchive(ArchiveBuilder().end().bytes(), sixteen + " D:\\" + std::string(60, 'P'));
  EXPECT_EQ(refused.standardOutput, bannerText() + "\r\nInvalid filespec(s)\a");
  EXPECT_EQ(refused.exitCode, 1);
}

}  // namespace
