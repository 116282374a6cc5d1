// The name list reads back as it was written, line for line, for host names
// that hold whatever a host allows in a file name.
#include <gtest/gtest.h>

#include "tests/support/TestArchive.h"
#include "tools/common/NameList.h"

namespace {

struct NameListCase {
  const char* what;
  std::string shortName;
  std::string hostName;
};

}  // namespace

TEST(NameList, EveryLineReadsBackAsItWasWritten) {
  const NameListCase CASES[] = {
      {"blanks and a long extension", "LONGFI~1.TEX", "Long File Name.text"},
      {"a backslash", "BACK_S~1.C", "back\\slash.c"},
      {"what an escape looks like, typed", "X41~1", "\\x41 and \\\\"},
      {"blanks in front and behind", "PADDED~1", "  padded  "},
      {"UTF-8", "KASE~1.TXT", "K\xC3\xA4se.txt"},
      {"control bytes, CR and LF among them", "CTRL~1", std::string("a\r\nb\tc\x7F", 7)},
      {"a short name of one letter", "A~1", "a.b.c"},
  };
  std::string text;
  for (const NameListCase& entry : CASES) text += nameListLine(entry.shortName, entry.hostName);
  std::optional<LongNames> names = readNameList(bytesOf(text));
  ASSERT_TRUE(names) << text;
  EXPECT_EQ(names->size(), std::size(CASES));
  for (const NameListCase& entry : CASES) EXPECT_EQ((*names)[entry.shortName], entry.hostName) << entry.what;
}

TEST(NameList, OtherTextIsNoNameList) {
  const std::string TEXTS[] = {
      "No file needed a short name.\r\n",
      "",
      "LONGFI~1.TEX  Long File Name.text",                      // no CR LF at the end
      "LONGFI~1.TEX  Long File Name.text\n",                    // LF alone
      "LONGFI~1.TEX Long File Name.text\r\n",                   // one blank
      "LONGFI~1.TEX  bad \\q escape\r\n",                       // an escape the list never writes
      nameListLine("A~1", "one") + nameListLine("A~1", "two"),  // a short name twice
  };
  for (const std::string& text : TEXTS) EXPECT_FALSE(readNameList(bytesOf(text))) << text;
}
