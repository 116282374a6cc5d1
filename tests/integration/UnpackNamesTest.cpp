// The names meldix-unpack gives files from a name list: each long name is
// judged before it is used, as the tools judge any name they show, and one
// that fails leaves the member its DOS name with a note.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tools/common/NameList.h"
#include "tools/common/ToolSupport.h"

namespace {

namespace fs = std::filesystem;

struct LongNameCase {
  const char* shortName;
  std::string longName;
  const char* fault;  // nullptr: the long name is used
};

TEST(UnpackNames, LongNamesAreJudgedBeforeTheyAreUsed) {
  const LongNameCase CASES[] = {
      {"A.TXT", "line\nfeed", "it holds a control character"},
      {"B.TXT", "esc\x1b[31mred", "it holds a control character"},
      {"C.TXT", "evil\xE2\x80\xAEtxt.exe", "it holds a control character"},  // U+202E
      {"D.TXT", "a/b", "it holds a /"},
      {"E.TXT", "..", "it names a folder"},
      {"F.TXT", "bad\xFF", "it is not valid UTF-8"},
      {"G.TXT", "c1\xC2\x85", "it holds a control character"},
      {"H.TXT", "del\x7F", "it holds a control character"},
      {"I.TXT", "R\xC3\xA9sum\xC3\xA9 caf\xC3\xA9.txt", nullptr},
      // Long names up to the file system's limit: the temporary file's name
      // is short whatever the member's.
      {"J.TXT", std::string(255, 'j'), nullptr},
      {"K.TXT", std::string(246, 'k') + ".text", nullptr},
      {"L.TXT", std::string(256, 'l'), "it is longer than 255 bytes"},
  };
  TemporaryDirectory directory;
  ArchiveBuilder builder;
  std::string list;
  for (const LongNameCase& row : CASES) {
    builder.stored(row.shortName, bytesOf(std::string("data of ") + row.shortName));
    list += nameListLine(row.shortName, row.longName);
  }
  builder.stored("NAMES.TXT", bytesOf(list));
  writeFile(directory.file("L.EXE"), textOf(selfExtractingFile(builder.end().bytes(), "L.EXE")));
  std::string out = directory.file("out");
  ProcessResult run = runProcess({buildPath("meldix-unpack"), "--long-names", "-d", out, directory.file("L.EXE")});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  for (const LongNameCase& row : CASES) {
    std::string expected = row.fault ? row.shortName : row.longName;
    EXPECT_EQ(readFile(out + "/" + expected), std::string("data of ") + row.shortName) << row.shortName;
    std::string said =
        row.fault ? std::string("meldix-unpack: ") + row.shortName + ": the name list's name for it is no file name (" +
                        row.fault + "); kept short\n"
                  : std::string("meldix-unpack: ") + row.shortName + ": extracted as " + shownText(row.longName) + "\n";
    EXPECT_NE(run.standardError.find(said), std::string::npos) << said << run.standardError;
  }
  // Printable UTF-8 is shown as it is, control characters escaped.
  EXPECT_NE(run.standardError.find("extracted as R\xC3\xA9sum\xC3\xA9 caf\xC3\xA9.txt\n"), std::string::npos);
  EXPECT_EQ(shownText("evil\xE2\x80\xAEtxt"), "evil\\xE2\\x80\\xAEtxt");
  EXPECT_EQ(shownText("a\xE2\x81\xA6"
                      "b\xD8\x9C"
                      "c\xE2\x80\x8F"),
            "a\\xE2\\x81\\xA6b\\xD8\\x9Cc\\xE2\\x80\\x8F");
}

}  // namespace
