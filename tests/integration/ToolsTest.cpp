// meldix-list and meldix-sfx on real files: listings compared exactly,
// hostile archives reported with the place of the damage (and the stub run
// on the same file to show that it meets the same), the archive unwrapped
// and wrapped again, and the options every host tool shares.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/stubs/StubImage.h"
#include "runbase/Run.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tools/common/Encoders.h"

namespace {

const std::string NUL(1, '\0');
// Listings give offsets in the whole self-extracting file, while the tests below reckon from the
// first byte of the archive; this is the difference between the two. It comes from the stub of the
// running build, so no expected text may hold an absolute offset as a fixed number.
const uint64_t ARCHIVE_START =
    testStub().fileSize;  // this build's stub: the archive starts right behind its file bytes

// Turns an offset within the archive into the decimal text a listing of the whole file shows:
// at(32) is the stub's file size plus 32. Messages of meldix-sfx about a bare archive have no stub
// before them, so the tests of those write the plain offset instead.
std::string at(uint64_t offset) { return std::to_string(ARCHIVE_START + offset); }

// Runs meldix-list with the given words behind the program's path and hands back exit code and
// both output streams unchecked, because many callers expect a failure.
ProcessResult list(const std::vector<std::string>& words) {
  std::vector<std::string> arguments = {buildPath("meldix-list")};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return runProcess(arguments);
}

// Splits at newlines and drops whatever follows the last one: "a\n\nb" gives "a" and an empty
// line, and no "b". A report line that lacks its newline is therefore missing from the result, and
// a test that looks for it fails.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Compares whole lines, so a line with more text before or behind the wanted one does not count.
// The expected lines must therefore carry their leading blanks, and must not hold a newline
// themselves.
bool hasLine(const std::string& text, const std::string& line) {
  std::vector<std::string> lines = linesOf(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Pads on the left with blanks, as the offset column does. A text that already fills the width
// comes back uncut; the test for that comes first because width - text.size() would wrap around as
// an unsigned number.
std::string rightAligned(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Four upper-case digits with leading zeros, so 0x0A3 gives "00A3". A 16-bit value never needs
// more than four, which with the ending zero byte fits the buffer.
std::string hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// This build's check word, when its stub is sealed as the DOS build seals it:
// the word ends the image and covers all of it but the self-name field and
// itself. The placeholder stub of a build without DOS carries none (its
// zero bytes have the CRC 0).
std::optional<std::string> stubCheckWord() {
  // The check begins behind the 32 bytes of the MZ header. That is why a changed header byte
  // leaves the self-test passing, which RecomputesTheSelfTestOfAChangedStub relies on.
  const size_t header = 32;
  const size_t behindField = testStub().selfNameOffset + SELF_NAME_FIELD_SIZE;
  // The self-name field differs from file to file, so the sum is taken in two pieces around it.
  // Handing the first result to the second call as its starting value makes both pieces count as
  // one run of bytes; the second stops two bytes before the end, where the stored word lies.
  uint16_t check = crc16(testStub().file + header, testStub().selfNameOffset - header);
  check = crc16(testStub().file + behindField, testStub().fileSize - 2 - behindField, check);
  // The word is stored low byte first: the bytes 34 12 at the end of the stub give 0x1234, shown
  // as "1234".
  uint16_t stored =
      static_cast<uint16_t>(testStub().file[testStub().fileSize - 2] | (testStub().file[testStub().fileSize - 1] << 8));
  // A stored 0 counts as no check word even where the sum agrees, since a stub filled with zero
  // bytes would otherwise look sealed. Callers then expect the shorter wording without the two
  // numbers.
  if (check != stored || stored == 0) return std::nullopt;
  return hex16(stored);
}

// One word serves for both the computed and the stored number, because stubCheckWord gives a word
// back just when the two agree. The line is expected for files whose stub differs from the build's
// in nothing but the self-name field.
std::string selfTestLine() {
  std::optional<std::string> word = stubCheckWord();
  return word ? "  self-test     passes (computes " + *word + ", stored " + *word + ")\n"
              : "  self-test     passes, as this build's stub does\n";
}

// The JSON counterpart of selfTestLine. Without a check word the keys computed and stored are left
// out altogether, not set to null. It is a bare object, so the caller supplies the key before it
// and the comma behind it.
std::string selfTestJson() {
  std::optional<std::string> word = stubCheckWord();
  return word ? "{\"computed\": \"" + *word + "\", \"stored\": \"" + *word + "\", \"passes\": true}"
              : "{\"passes\": true}";
}

// How meldix-list names the stub that the tests' files carry, and what it
// says that stub needs.
std::string stubName() {
  return std::string("this build's ") + stubCpuName(testStub().cpu) + " stub" +
         (testStub().isPlaceholder ? " (a placeholder)" : "");
}

// The placeholder is asked about first because it too has a cpu value, and would otherwise be
// described as a stub that runs on DOS. The same text is expected in the listing's processor line
// and in the JSON key processor, so a change of wording in meldix-list must be made here as well.
std::string processorText() {
  if (testStub().isPlaceholder) return "none: a placeholder, which extracts nothing on DOS";
  return testStub().cpu == StubCpu::CPU_8086
             ? "needs an 8086 or later: runs on every PC"
             : "needs an 80386 or later; on an earlier processor it says so and exits with 1";
}

// Passes the same bytes as packed and as original data, so both sizes agree and the CRC belongs to
// the data as they stand. It suits members whose packed form is their content; a squeezed member
// needs memberRecord with its two different byte strings.
MemberRecord record(uint8_t method, const std::string& name, const Bytes& data) {
  return memberRecord(method, name, data, data);
}

// Compares the complete listing as one string, so column widths, blank lines and the blanks behind
// each name all count. The names are padded to 12 columns, which is why "ONE.TXT" is followed by
// five blanks before the newline.
TEST(ListTool, ListsAGoodFileExactly) {
  TemporaryDirectory directory;
  Bytes one = bytesOf("first member\r\n");
  Bytes two = sampleText(600);
  Bytes archive =
      ArchiveBuilder().member(record(1, "ONE.TXT", one), one).member(record(2, "TWO.TXT", two), two).end().bytes();
  writeFile(directory.file("KIT.EXE"), textOf(selfExtractingFile(archive, "KIT.EXE")));
  ProcessResult result = list({directory.file("KIT.EXE")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardError, "");
  // A method 1 header takes 25 bytes and a method 2 header 29. With 14 bytes of data the second
  // member starts at 25 + 14 = 39, and with its 600 bytes the end marker lies at 39 + 29 + 600 =
  // 668. The packed total of 614 counts the data without the headers.
  const uint64_t second = 25 + one.size();
  const uint64_t end = second + 29 + two.size();
  std::string expected =
      directory.file("KIT.EXE") + ": " + std::to_string(testStub().fileSize + archive.size()) + " bytes\n" +
      "  MZ header     32 bytes\n"
      "  load image    " +
      std::to_string(testStub().imageLength) + " bytes by the MZ header; " + stubName() + ": " +
      std::to_string(testStub().imageLength) +
      " bytes, the same\n"
      "  stub          intact: " +
      stubName() + ", apart from the self-name field\n  processor     " + processorText() + "\n" + selfTestLine() +
      "  self-name     KIT.EXE\n"
      "  archive       at offset " +
      at(0) +
      "\n"
      "\n"
      "      offset  method          packed    original   ratio  date       time      crc   name\n"
      "  " +
      rightAligned(at(0), 10) + "  1 extract           14          14  100.0%  2024-06-15 13:45:20  " +
      [&] {
        char crc[8];
        std::snprintf(crc, sizeof crc, "%04X", crc16(one));
        return std::string(crc);
      }() +
      "  ONE.TXT     \n" + "  " + rightAligned(at(second), 10) +
      "  2 Extract          600         600  100.0%  2024-06-15 13:45:20  " +
      [&] {
        char crc[8];
        std::snprintf(crc, sizeof crc, "%04X", crc16(two));
        return std::string(crc);
      }() +
      "  TWO.TXT     \n" +
      "\n"
      "  end marker at offset " +
      at(end) +
      "; 0 trailing bytes behind it\n"
      "  2 members, 614 bytes packed from 614\n";
  EXPECT_EQ(result.standardOutput, expected);
}

TEST(ListTool, JsonSaysWhatTheTextSays) {
  TemporaryDirectory directory;
  Bytes data = bytesOf("x");
  // The length is given so that exactly seven bytes are taken. The name holds a control byte,
  // which makes the stub refuse it, and the byte E9, which the JSON shows as the code point
  // U+00E9. Host paths are treated differently: there a stray byte becomes U+FFFD.
  MemberRecord odd = record(2, std::string("A\x07\xE9.TXT", 7), data);
  // The one data byte lies at offset 29, so decoder and member both end at 30, where the end
  // marker stands. The four bytes of "tail" behind the marker are counted as trailing bytes and
  // are no finding.
  Bytes archive = ArchiveBuilder().member(odd, data).end().raw(bytesOf("tail")).bytes();
  writeFile(directory.file("ODD.EXE"), textOf(selfExtractingFile(archive, "ODD.EXE")));
  ProcessResult result = list({"--json", "--verify", directory.file("ODD.EXE")});
  char crc[8];
  std::snprintf(crc, sizeof crc, "%04X", crc16(data));
  std::string expected =
      "[\n  {\"file\": \"" + directory.file("ODD.EXE") +
      "\", \"size\": " + std::to_string(testStub().fileSize + archive.size()) +
      ", \"stub\": {\"verdict\": \"intact\", \"signature\": \"4D 5A\", \"headerBytes\": 32, \"declaredImageLength\": " +
      std::to_string(testStub().imageLength) + ", \"buildImageLength\": " + std::to_string(testStub().imageLength) +
      ", \"stubCpu\": \"" + stubCpuName(testStub().cpu) + "\", \"processor\": \"" + processorText() +
      "\", \"meldixStub\": " + (stubCheckWord() ? "true" : "false") +
      ", \"changedBytes\": 0, \"changedRanges\": [], \"selfName\": \"ODD.EXE\", \"selfNameWellFormed\": true, "
      "\"selfTest\": " +
      selfTestJson() + "}, \"archiveOffset\": " + at(0) + ", \"members\": [\n    " + "{\"offset\": " + at(0) +
      ", \"method\": 2, \"verb\": \"Extract\", \"name\": \"A\\u0007\\u00e9.TXT\", \"nameEnded\": true, "
      "\"path\": \"A\\u0007\\u00e9.TXT\", "
      "\"packedSize\": 1, \"originalSize\": 1, \"ratio\": 100.0, \"date\": \"2024-06-15\", \"time\": \"13:45:20\", "
      "\"crc\": \"" +
      crc + "\", \"dataOffset\": " + at(29) +
      ", \"dataComplete\": true, \"insideMember\": null, \"decoderStop\": " + at(30) +
      ", \"check\": {\"passed\": true, \"text\": \"okay\"}}]" +
      ", \"folders\": [], \"nameList\": null, \"endMarker\": {\"offset\": " + at(30) +
      ", \"trailingBytes\": 4}, \"findings\": [{\"offset\": " + at(0) +
      ", \"damage\": true, \"message\": \"member at offset " + at(0) +
      ": its name holds control characters; the stub refuses to extract it\"}], \"failures\": 1}\n]\n";
  EXPECT_EQ(result.standardOutput, expected);
  // The CRC check of the member passes, yet the exit code is 1: the refused name is a finding
  // marked as damage, and it is counted in failures like a member that fails its check.
  EXPECT_EQ(result.exitCode, 1);
}

// A file that carries a name list is listed with both names: the stored one
// and, in a column of its own, the long name meldix-unpack gives the file;
// the list itself is named below the table. --json gives the long name as
// longName and the list as nameList.
TEST(ListTool, ShowsBothNamesWhereTheFileCarriesANameList) {
  TemporaryDirectory directory;
  std::string in = directory.file("in");
  // The four files cover a character of two bytes, a name too long for 8.3, one that fits as it
  // is, and one that differs from its stored name in case alone. The last counts as having a long
  // name too.
  std::filesystem::create_directory(in);
  writeFile(in + "/K\xC3\xA4se.txt", "cheese");
  writeFile(in + "/Long File Name.text", "long");
  writeFile(in + "/SHORT.TXT", "short");
  writeFile(in + "/notes.txt", "case alone differs");
  std::string sfx = directory.file("KIT.EXE");
  ASSERT_EQ(runProcess({buildPath("meldix-pack"), testCpuOption(), "-q", "-8", "-L", "NAMES.TXT", sfx, in}).exitCode,
            0);
  struct Row {
    std::string name;
    std::string longName;
  };
  // The rows stand in the order the members are expected to have, with the name list as the last
  // member, and the loops below match them by index. An empty longName means that the member has
  // none. "Long File Name.text" shows the shortening: blanks dropped, six characters kept before
  // ~1, the extension cut to three.
  const std::vector<Row> rows = {{"K_SE~1.TXT", "K\xC3\xA4se.txt"},
                                 {"LONGFI~1.TEX", "Long File Name.text"},
                                 {"NOTES.TXT", "notes.txt"},
                                 {"SHORT.TXT", ""},
                                 {"NAMES.TXT", ""}};
  // Each table line as it ends: the stored name in 12 columns, two blanks,
  // the long name; with --verify the long names take the width of the
  // longest (19 code points, the 2-byte one counted once) and the check
  // follows.
  auto tableEnds = [&](bool verify) {
    // The first entry is the end of the heading, so the entries line up with the heading line and
    // the rows directly under it. With --verify the column is 19 wide, hence "long name" with 10
    // blanks of padding and 2 more before "check".
    std::vector<std::string> ends = {std::string("crc   name          ") +
                                     (verify ? "long name            check" : "long name")};
    for (const Row& row : rows) {
      std::string longName = row.longName;
      // The padding counts code points, but size() counts bytes: "K\xC3\xA4se.txt" has 9 bytes and
      // 8 code points, so it needs 11 blanks and its length is written out. A member without a
      // long name gets 19 blanks, so that its verdict stays in the column.
      if (verify) longName += std::string(19 - (row.longName == "K\xC3\xA4se.txt" ? 8 : row.longName.size()), ' ');
      ends.push_back("  " + row.name + std::string(12 - row.name.size(), ' ') + "  " + longName +
                     (verify ? "  okay" : ""));
    }
    return ends;
  };
  ProcessResult json = list({"--json", sfx});
  ASSERT_EQ(json.exitCode, 0) << json.standardError;
  nlohmann::json parsed = nlohmann::json::parse(json.standardOutput);
  const nlohmann::json& members = parsed[0]["members"];
  ASSERT_EQ(members.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(members[i]["name"], rows[i].name);
    // value() gives the empty string where the key is missing, so a member without a long name
    // passes when longName is left out of its object.
    EXPECT_EQ(members[i].value("longName", ""), rows[i].longName) << rows[i].name;
  }
  // The list is itself the member at index 4, so both offsets must agree. Its count is 3 because
  // SHORT.TXT and the list itself have no long name.
  EXPECT_EQ(parsed[0]["nameList"], (nlohmann::json{{"offset", members[4]["offset"]}, {"longNames", 3}}));
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "--verify" : "the listing");
    ProcessResult text = verify ? list({"--verify", sfx}) : list({sfx});
    ASSERT_EQ(text.exitCode, 0) << text.standardError;
    std::vector<std::string> lines = linesOf(text.standardOutput);
    // Position 4 and no other: the heading begins with six blanks, and the searched text starts
    // with the last two of them. The rows are then read by counting down from this line.
    auto header = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.find("  offset  method") == 4; });
    ASSERT_NE(header, lines.end()) << text.standardOutput;
    std::vector<std::string> ends = tableEnds(verify);
    for (size_t i = 0; i < ends.size(); ++i) {
      ASSERT_LT(header + static_cast<ptrdiff_t>(i), lines.end());
      const std::string& line = *(header + static_cast<ptrdiff_t>(i));
      // A line shorter than the expected end would make the subtraction below wrap around and
      // substr throw, so the size is asserted first and the line shown instead.
      ASSERT_GE(line.size(), ends[i].size()) << line;
      EXPECT_EQ(line.substr(line.size() - ends[i].size()), ends[i]);
    }
    EXPECT_TRUE(hasLine(text.standardOutput, "  name list at offset " + members[4]["offset"].dump() +
                                                 ": 3 long names, which meldix-unpack gives the files"))
        << text.standardOutput;
  }
}

// Each member is listed by its path, its folder's levels before its name;
// each folder record is listed with what the stub does with it, and that a
// stub made before folders extracts every member flat. --json gives each
// member's path and the records.
TEST(ListTool, ShowsEachMembersFolderAndWhatTheStubDoesWithTheRecords) {
  TemporaryDirectory directory;
  // The archive has a folder with one member, one below it whose level CON is a device name, one
  // without a member, and the empty path, which leads back to the output folder. A folder record
  // holds for the members behind it until the next record.
  Bytes archive = ArchiveBuilder()
                      .folder("DATA")
                      .stored("A.TXT", bytesOf("a"))
                      .folder("DATA\\CON")
                      .stored("EVIL.TXT", bytesOf("evil"))
                      .folder("EMPTY")
                      .folder("")
                      .stored("LAST.TXT", bytesOf("last"))
                      .end()
                      .bytes();
  writeFile(directory.file("F.EXE"), textOf(selfExtractingFile(archive, "F.EXE")));
  ProcessResult text = list({directory.file("F.EXE")});
  // Each folder record here takes 7 bytes more than its path: DATA 11, DATA\CON 15, EMPTY 12. With
  // 29 bytes of header and the data of each member between them, the records start at 0, at 11 +
  // 29 + 1 = 41, at 41 + 15 + 29 + 4 = 89 and at 89 + 12 = 101.
  const size_t data = 0, con = 11 + 29 + 1, empty = con + 15 + 29 + 4, top = empty + 12;
  const std::vector<std::string> lines = {
      "  folder DATA at offset " + at(data) +
          ": the stub makes the folder where it is missing and extracts the 1 member behind it into it",
      "  folder DATA\\CON at offset " + at(con) +
          ": the stub refuses the folder (the level CON of its folder path is that of a DOS device) and skips the 1 "
          "member behind it",
      "  folder EMPTY at offset " + at(empty) + ": no member; the stub makes the empty folder",
      "  folder (top) at offset " + at(top) + ": the output folder itself, for the 1 member behind it",
      "  a stub made before folders passes every folder record over and extracts every member flat",
  };
  for (const std::string& line : lines)
    EXPECT_TRUE(hasLine(text.standardOutput, line)) << line << "\n" << text.standardOutput;
  // The two blanks before each path are part of the search. They show that LAST.TXT stands without
  // a folder before it, although it comes behind several folder records.
  for (const char* path : {"  DATA\\A.TXT  ", "  DATA\\CON\\EVIL.TXT", "  LAST.TXT    "})
    EXPECT_NE(text.standardOutput.find(path), std::string::npos) << path << "\n" << text.standardOutput;
  nlohmann::json parsed = nlohmann::json::parse(list({"--json", directory.file("F.EXE")}).standardOutput)[0];
  std::vector<std::string> paths;
  for (const auto& member : parsed["members"]) paths.push_back(member["path"]);
  // The member in the refused folder keeps its full path here. The listing reports what the
  // archive holds; that the stub skips the member is told by the folder's record.
  EXPECT_EQ(paths, (std::vector<std::string>{"DATA\\A.TXT", "DATA\\CON\\EVIL.TXT", "LAST.TXT"}));
  ASSERT_EQ(parsed["folders"].size(), 4u);
  EXPECT_EQ(parsed["folders"][1]["path"], "DATA\\CON");
  EXPECT_EQ(parsed["folders"][1]["members"], 1);
  EXPECT_EQ(parsed["folders"][1]["refused"], "the level CON of its folder path is that of a DOS device");
  EXPECT_EQ(parsed["folders"][2]["members"], 0);
  // A folder that the stub accepts has the key refused with the value null, so a reader must test
  // the value and not whether the key is there.
  EXPECT_TRUE(parsed["folders"][0]["refused"].is_null());
}

// Host paths are bytes: one that is no UTF-8 still gives valid JSON, the
// stray byte shown as U+FFFD, and a valid one keeps its characters.
TEST(ListTool, JsonIsValidUtf8ForAnyHostPath) {
  TemporaryDirectory directory;
  Bytes file = selfExtractingFile(ArchiveBuilder().stored("A.TXT", bytesOf("a")).end().bytes(), "K.EXE");
  // The same name once with the single byte E9, which is no valid UTF-8 before a dot, and once
  // with the pair C3 A9, which is. Both files have the same content, so any difference in the
  // report comes from the path.
  const std::string latin = directory.file("K\xE9.EXE");
  const std::string utf8 = directory.file("K\xC3\xA9.EXE");
  writeFile(latin, textOf(file));
  writeFile(utf8, textOf(file));
  // The third path does not exist. It makes the exit code 1, but still gets an entry of its own in
  // the array, which is why three reports are expected and the bytes of a failed path are checked
  // too.
  ProcessResult result = list({"--json", latin, utf8, directory.file("\xFF\xFE missing")});
  EXPECT_EQ(result.exitCode, 1);
  nlohmann::json parsed;
  // nlohmann's parser throws on a string that is no valid UTF-8, so parsing is itself the test of
  // validity. The macro turns an exception into a failure that shows the output.
  ASSERT_NO_THROW(parsed = nlohmann::json::parse(result.standardOutput)) << result.standardOutput;
  ASSERT_EQ(parsed.size(), 3u);
  // U+FFFD is EF BF BD in UTF-8. Each stray byte gives one such character, so FF FE in the missing
  // path becomes two of them.
  EXPECT_EQ(parsed[0]["file"], directory.file("K\xEF\xBF\xBD.EXE"));
  EXPECT_EQ(parsed[1]["file"], utf8);
  EXPECT_EQ(parsed[2]["file"], directory.file("\xEF\xBF\xBD\xEF\xBF\xBD missing"));
  EXPECT_EQ(parsed[0]["members"].size(), 1u);
}

// A damaged or odd archive, what meldix-list must say about it (whole
// lines), and what the stub itself writes when it meets the same file.
struct HostileCase {
  // Names the case in failure messages, since the cases run in one loop within a single test.
  const char* what;
  Bytes archive;
  // Each entry must match one line of the listing completely; other lines may stand beside them.
  // Offsets in them are those of the whole file, made with at().
  std::vector<std::string> lines;
  int listExitCode;
  std::vector<std::string> stubWords;  // the command tail for build/meldix
  // Text that must occur somewhere in the stub's standard output. It is searched for, not
  // compared, so output before and behind it does not matter, and the stub's exit code is not
  // looked at.
  std::string stubSays;
};

// Builds the table anew at each call. Unless a case says otherwise its first member is A.TXT with
// three data bytes, so that member fills the offsets 0 to 31 (29 bytes of header and 3 of data)
// and whatever the case adds begins at 32.
std::vector<HostileCase> hostileCases() {
  Bytes abc = bytesOf("abc");
  const std::string invalid = "the stub says \"=== Invalid archive format!\"";
  std::vector<HostileCase> cases;
  cases.push_back({"no end marker",
                   ArchiveBuilder().stored("A.TXT", abc).bytes(),
                   {"  damage at offset " + at(32) + ": end marker missing: the file ends at offset " + at(32) +
                    " without one; " + invalid},
                   1,
                   {"/T"},
                   "\r\n=== Invalid archive format!"});
  // Four bytes that start like a header, the mark 1A, method 2 and two characters of a name, and
  // then the file ends at 32 + 4 = 36. The damage is placed where the header starts, not where the
  // bytes run out.
  cases.push_back({"cut header",
                   ArchiveBuilder().stored("A.TXT", abc).raw({0x1A, 0x02, 'B', '.'}).bytes(),
                   {"  damage at offset " + at(32) + ": the header at offset " + at(32) +
                    " is cut short by the end of the file at offset " + at(36) + "; " + invalid},
                   1,
                   {"/T"},
                   "\r\n=== Invalid archive format!"});
  {
    MemberRecord tooLong = record(2, "A.TXT", abc);
    // Changed after memberRecord has filled in the true size of 3. The data start at 29 and would
    // run to 129, while the file ends at 34 behind the end marker, which gives the 95 bytes of the
    // message. The stub reads the marker as data, so it reports a wrong CRC and then a missing
    // end.
    tooLong.packedSize = 100;
    cases.push_back({"packed size past the end",
                     ArchiveBuilder().member(tooLong, abc).end().bytes(),
                     {"  damage at offset " + at(29) + ": the packed data of the member at offset " + at(0) +
                      " run 95 bytes past the end of the file at offset " + at(34) +
                      "; the stub then finds no end marker and says \"=== Invalid archive format!\""},
                     1,
                     {"/T"},
                     " - WARNING: file CRC does not match!\r\n=== Invalid archive format!"});
  }
  // Thirteen characters fill the name field and leave no room for the zero byte that ends a name.
  // This case and the next three run the stub without /T, because what they check is its refusal
  // to extract.
  cases.push_back({"name without a zero byte",
                   ArchiveBuilder().stored("ABCDEFGHIJKLM", abc).end().bytes(),
                   {"  damage at offset " + at(0) + ": member at offset " + at(0) +
                    ": its name field holds 13 characters and no zero byte; the stub refuses to extract it"},
                   1,
                   {},
                   " - unsafe file name, skipped"});
  // The listing names the kind of fault without repeating the bytes, and the stub prints a
  // question mark for each of the two control characters.
  cases.push_back({"control characters in the name",
                   ArchiveBuilder().stored(std::string("A\x07\x1B.TX"), abc).end().bytes(),
                   {"  damage at offset " + at(0) + ": member at offset " + at(0) +
                    ": its name holds control characters; the stub refuses to extract it"},
                   1,
                   {},
                   "ing > A??.TX"});
  cases.push_back({"path character in the name",
                   ArchiveBuilder().stored("\\EVIL.TXT", abc).end().bytes(),
                   {"  damage at offset " + at(0) + ": member at offset " + at(0) +
                    ": its name holds a path character or one that DOS refuses or not every DOS takes "
                    "(\"\\/:;<=>[]|,); the stub refuses to extract it"},
                   1,
                   {},
                   " - unsafe file name, skipped"});
  cases.push_back({"device name",
                   ArchiveBuilder().stored("AUX.TXT", abc).end().bytes(),
                   {"  damage at offset " + at(0) + ": member at offset " + at(0) +
                    ": its name is that of a DOS device; the stub refuses to extract it"},
                   1,
                   {},
                   " - unsafe file name, skipped"});
  // Bytes between two members that the stub skips are reported as a note, not as damage, so the
  // exit code stays 0. The stub must still reach B.TXT behind them.
  cases.push_back({"stray bytes",
                   ArchiveBuilder().stored("A.TXT", abc).raw({1, 2, 3}).stored("B.TXT", abc).end().bytes(),
                   {"  note at offset " + at(32) + ": 3 stray bytes at offset " + at(32) +
                    " before the next header; the stub passes them over"},
                   0,
                   {"/T"},
                   announceLine(" Extract", "B.TXT") + " - okay"});
  // A 1A alone does not make a header: the byte behind it must be a method or the end marker's
  // zero. 0x41 is 65 and neither, so two notes arise for the same offset, one about the pair and
  // one about the two stray bytes it amounts to.
  cases.push_back({"marker followed by no method",
                   ArchiveBuilder().raw({0x1A, 0x41}).stored("B.TXT", abc).end().bytes(),
                   {"  note at offset " + at(0) + ": a 0x1A at offset " + at(0) +
                        " is followed by 65, no method; the stub passes both bytes over",
                    "  note at offset " + at(0) + ": 2 stray bytes at offset " + at(0) +
                        " before the next header; the stub passes them over"},
                   0,
                   {"/T"},
                   announceLine(" Extract", "B.TXT") + " - okay"});
  // The short header of method 1 puts the second member at 25 + 3 = 28 and the end marker at 28 +
  // 32 = 60. Reading 29 bytes for the first header would shift everything behind it, which the
  // exact offset and both extracted names would show.
  cases.push_back({"method 1 header of 25 bytes",
                   ArchiveBuilder().member(record(1, "ONE", abc), abc).stored("TWO", abc).end().bytes(),
                   {"  end marker at offset " + at(28 + 32) + "; 0 trailing bytes behind it"},
                   0,
                   {"/T"},
                   announceLine(" extract", "ONE") + " - okay" + announceLine(" Extract", "TWO") + " - okay"});
  cases.push_back({"trailing bytes",
                   ArchiveBuilder().stored("A.TXT", abc).end().raw(bytesOf("junk!")).bytes(),
                   {"  end marker at offset " + at(32) + "; 5 trailing bytes behind it"},
                   0,
                   {"/T"},
                   announceLine(" Extract", "A.TXT") + " - okay"});
  // 17000 zero bytes are more than the 16384 that one search for a header covers, so the intact
  // member behind them is never reached. With fewer stray bytes this would be a note as in the
  // case above.
  cases.push_back({"more stray bytes than a header scan takes",
                   ArchiveBuilder().raw(Bytes(17000, 0)).stored("A.TXT", abc).end().bytes(),
                   {"  damage at offset " + at(0) + ": no complete header within 16384 bytes from offset " + at(0) +
                    ", the most the stub scans; " + invalid},
                   1,
                   {"/T"},
                   "\r\n=== Invalid archive format!\r\nNo matching file(s) found."});
  {
    // A squeezed member whose packed data carry, behind the end-of-data
    // code, a whole member header and its data, or an end marker.
    Bytes text = sampleText(400);
    // Kept unchanged beside the two longer copies, since its size tells where the decoder stops:
    // offset 29 + squeezed.size(). The bytes appended to each copy start exactly there.
    Bytes squeezed = encodeSqueezed(text);
    Bytes hidden = squeezed;
    // Built without an end marker, so that after EVIL.TXT the stub goes on to the real end marker
    // behind the outer member.
    Bytes evil = ArchiveBuilder().stored("EVIL.TXT", abc).bytes();
    hidden.insert(hidden.end(), evil.begin(), evil.end());
    const std::string inside = "inside the packed data of the member at offset " + at(0) + " (offsets " + at(29) +
                               " to " + at(29 + hidden.size()) + ")";
    // The record is made from the longer byte string, so its packed size covers the hidden member
    // as well. By the header's sizes the archive has one member; the stub, which goes on from
    // where the decoder stopped, extracts two.
    cases.push_back(
        {"hidden member behind a decoder's end",
         ArchiveBuilder().member(memberRecord(4, "OUTER.TXT", hidden, text), hidden).end().bytes(),
         {"  damage at offset " + at(29 + squeezed.size()) + ": hidden member at offset " + at(29 + squeezed.size()) +
          ": its header lies " + inside +
          "; the stub scans on from where that member's decoder stops, finds it and extracts it"},
         1,
         {"/T"},
         announceLine("unSqueez", "OUTER.TXT") + " - okay" + announceLine(" Extract", "EVIL.TXT") + " - okay"});
    Bytes ended = squeezed;
    // 1A 00 is an end marker. As it lies right behind the end-of-data code, the stub ends there
    // with OUTER.TXT, and B.TXT, which lies behind the outer member's packed data, is not reached.
    ended.insert(ended.end(), {0x1A, 0x00});
    cases.push_back(
        {"end marker behind a decoder's end",
         ArchiveBuilder().member(memberRecord(4, "OUTER.TXT", ended, text), ended).stored("B.TXT", abc).end().bytes(),
         {"  damage at offset " + at(29 + squeezed.size()) + ": the end marker at offset " + at(29 + squeezed.size()) +
          " lies inside the packed data of the member at offset " + at(0) + " (offsets " + at(29) + " to " +
          at(29 + ended.size()) +
          "); the stub scans on from where that member's decoder stops and ends the archive here"},
         1,
         {"/T"},
         announceLine("unSqueez", "OUTER.TXT") + " - okay"});
  }
  cases.push_back(
      {"no member",
       ArchiveBuilder().end().bytes(),
       {"  damage at offset " + at(0) + ": the archive holds no member; the stub says \"No matching file(s) found.\""},
       1,
       {"/T"},
       "\r\nNo matching file(s) found."});
  return cases;
}

// Runs both programs on the same bytes, so that a claim in the listing about the stub stands
// beside what the stub writes. All checks are EXPECTs, so one failing case does not keep the later
// ones from running.
TEST(ListTool, ReportsHostileArchivesWhereTheStubMeetsThem) {
  for (const HostileCase& hostile : hostileCases()) {
    TemporaryDirectory directory;
    writeFile(directory.file("BAD.EXE"), textOf(selfExtractingFile(hostile.archive, "BAD.EXE")));
    ProcessResult result = list({directory.file("BAD.EXE")});
    EXPECT_EQ(result.exitCode, hostile.listExitCode) << hostile.what << "\n" << result.standardOutput;
    for (const std::string& line : hostile.lines) {
      EXPECT_TRUE(hasLine(result.standardOutput, line)) << hostile.what << ": no line\n"
                                                        << line << "\nin\n"
                                                        << result.standardOutput;
    }
    // The archive's case chooses the middle words, and /Q goes last for all of them. An empty
    // stubWords therefore means an extracting run, not a test run.
    std::vector<std::string> arguments = {buildPath("meldix"), directory.file("BAD.EXE")};
    arguments.insert(arguments.end(), hostile.stubWords.begin(), hostile.stubWords.end());
    arguments.push_back("/Q");
    ProcessResult stub = runProcess(arguments, "", directory.path());
    EXPECT_NE(stub.standardOutput.find(hostile.stubSays), std::string::npos) << hostile.what << ": the stub wrote\n"
                                                                             << stub.standardOutput;
  }
}

TEST(ListTool, ReportsFilesThatAreNoSelfExtractingFile) {
  TemporaryDirectory directory;
  Bytes good = selfExtractingFile(ArchiveBuilder().stored("A.TXT", bytesOf("abc")).end().bytes(), "CUT.EXE");
  writeFile(directory.file("ZM.EXE"), "ZM and nothing more");
  writeFile(directory.file("CUT.EXE"), textOf(good).substr(0, 100));
  Bytes changed = good;
  // Flipping a bit is sure to change the byte, whatever this build's stub holds there. Two
  // neighbouring bytes and a single one further on give one range with its length and one bare
  // offset: "in 3 bytes, at P (2 bytes), P+100".
  changed[testStub().selfNameOffset + 200] ^= 0x01;
  changed[testStub().selfNameOffset + 201] ^= 0x01;
  changed[testStub().selfNameOffset + 300] ^= 0x01;
  writeFile(directory.file("CHANGED.EXE"), textOf(changed));
  // Four files in one call: a bad or missing file must not stop the report on the next. The
  // missing one is named in the report and once more on standard error, which holds nothing about
  // the other three.
  ProcessResult result = list({directory.file("ZM.EXE"), directory.file("CUT.EXE"), directory.file("CHANGED.EXE"),
                               directory.file("MISSING.EXE")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(
      hasLine(result.standardOutput,
              "  damage at offset 0: no MZ program: it begins with 5A 4D; the stub says \"Bad header signature on\""))
      << result.standardOutput;
  EXPECT_TRUE(hasLine(result.standardOutput, "  damage at offset 100: the file ends at offset 100, inside the stub (" +
                                                 stubName() + " is " + std::to_string(testStub().fileSize) + " bytes)"))
      << result.standardOutput;
  const std::string place = std::to_string(testStub().selfNameOffset + 200);
  EXPECT_TRUE(hasLine(result.standardOutput, "  damage at offset " + place + ": the stub differs from " + stubName() +
                                                 " in 3 bytes, at " + place + " (2 bytes), " +
                                                 std::to_string(testStub().selfNameOffset + 300)))
      << result.standardOutput;
  EXPECT_TRUE(hasLine(result.standardOutput, directory.file("MISSING.EXE") + ": cannot open " +
                                                 directory.file("MISSING.EXE") + ": No such file or directory"))
      << result.standardOutput;
  EXPECT_EQ(result.standardError,
            "meldix-list: cannot open " + directory.file("MISSING.EXE") + ": No such file or directory\n");

  ProcessResult zm = runProcess({buildPath("meldix"), directory.file("ZM.EXE"), "/Q"});
  EXPECT_NE(zm.standardOutput.find("\r\nBad header signature on "), std::string::npos) << zm.standardOutput;
}

// The MZ checksum word is read by neither DOS nor the stub: a change there
// leaves the self-test passing, a change in the code makes it fail.
// An empty file is said to be empty, not to begin with bytes it does not
// hold, by every tool that reads one.
TEST(HostTools, DescribeAnEmptyFileAsEmpty) {
  TemporaryDirectory directory;
  writeFile(directory.file("EMPTY.EXE"), "");
  // A file of one byte is the next edge case: a message that quotes the first two bytes would have
  // to invent the second.
  writeFile(directory.file("ONE.EXE"), "M");
  const std::string empty = directory.file("EMPTY.EXE");
  ProcessResult listed = list({empty, directory.file("ONE.EXE")});
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_EQ(listed.standardOutput,
            empty +
                ": 0 bytes\n"
                "  damage at offset 0: the file is empty, no MZ program; the stub says \"Bad header signature on\"\n"
                "  0 members, 0 bytes packed from 0\n\n" +
                directory.file("ONE.EXE") +
                ": 1 byte\n"
                "  damage at offset 0: no MZ program: its one byte is 4D; the stub says \"Bad header signature on\"\n"
                "  0 members, 0 bytes packed from 0\n");
  // The same empty file goes to a second mode and a second tool. Unwrapping treats it as a missing
  // MZ program, wrapping as an archive without an end marker, so the wording differs while the
  // exit code is 1 in both.
  ProcessResult unwrapped = list({"--extract-archive", empty, directory.file("out.arc")});
  EXPECT_EQ(unwrapped.exitCode, 1);
  EXPECT_EQ(unwrapped.standardError, "meldix-list: " + empty + " is empty, no MZ program\n");
  ProcessResult wrapped = runProcess({buildPath("meldix-sfx"), testCpuOption(), directory.file("KIT.EXE"), empty});
  EXPECT_EQ(wrapped.exitCode, 1);
  EXPECT_EQ(wrapped.standardError, "meldix-sfx: " + empty +
                                       ": at offset 0: the archive is empty: nothing lies behind offset 0, not even "
                                       "an end marker; the stub says \"=== Invalid archive format!\"\n"
                                       "meldix-sfx: " +
                                       empty + " is damaged; nothing written (--force writes it all the same)\n");
}

TEST(ListTool, RecomputesTheSelfTestOfAChangedStub) {
  TemporaryDirectory directory;
  Bytes good = selfExtractingFile(ArchiveBuilder().stored("A.TXT", bytesOf("abc")).end().bytes(), "KIT.EXE");
  writeFile(directory.file("KIT.EXE"), textOf(good));
  ProcessResult intact = list({directory.file("KIT.EXE")});
  const std::string sealed = "  self-test     passes (computes ";
  // Looks at what the tool says about an unchanged file to learn whether the stub has a check
  // word. Without one there is nothing to recompute, so the test is skipped, not failed.
  if (intact.standardOutput.find(sealed) == std::string::npos)
    GTEST_SKIP() << "this build's stub carries no check word";
  Bytes header = good;
  // Offset 18 holds the checksum word of the MZ header. It lies within the 32 bytes the self-test
  // leaves out, so the change is listed as a note and the exit code stays 0.
  header[18] ^= 0x01;
  writeFile(directory.file("HEADER.EXE"), textOf(header));
  ProcessResult headerChanged = list({directory.file("HEADER.EXE")});
  EXPECT_EQ(headerChanged.exitCode, 0) << headerChanged.standardOutput;
  EXPECT_NE(headerChanged.standardOutput.find(sealed), std::string::npos) << headerChanged.standardOutput;
  EXPECT_TRUE(hasLine(headerChanged.standardOutput,
                      "  note at offset 18: the stub differs from " + stubName() + " in 1 byte, at 18"))
      << headerChanged.standardOutput;
  Bytes code = good;
  // Ten bytes behind the self-name field, and so in the second piece the check word covers. A CRC
  // notices every change of a single bit, so the test cannot pass by chance.
  code[testStub().selfNameOffset + SELF_NAME_FIELD_SIZE + 10] ^= 0x40;
  writeFile(directory.file("CODE.EXE"), textOf(code));
  ProcessResult codeChanged = list({directory.file("CODE.EXE")});
  EXPECT_EQ(codeChanged.exitCode, 1) << codeChanged.standardOutput;
  EXPECT_NE(codeChanged.standardOutput.find("  self-test     fails (computes "), std::string::npos)
      << codeChanged.standardOutput;
  // The damage is placed at the stored word, the last two bytes of the stub, not at the changed
  // byte, because the self-test alone cannot tell which byte is wrong.
  const std::string damage =
      "\n  damage at offset " + std::to_string(testStub().fileSize - 2) + ": the stub's self-test fails: it computes ";
  size_t damageAt = codeChanged.standardOutput.find(damage);
  ASSERT_NE(damageAt, std::string::npos) << codeChanged.standardOutput;
  // The computed word depends on the build's stub, so it is read from the message: characters 0 to
  // 3 are the computed word, 4 to 10 the text " where ", 11 to 14 the stored word.
  std::string behind = codeChanged.standardOutput.substr(damageAt + damage.size());
  std::string computed = behind.substr(0, 4);
  EXPECT_TRUE(isHexWord(computed) && behind.substr(4, 7) == " where " && isHexWord(behind.substr(11, 4)))
      << codeChanged.standardOutput;
  // rfind with position 0 tests whether the rest begins with the text. The word in the stub's
  // quoted message must be the computed one, not the stored one.
  EXPECT_EQ(
      behind.substr(15).rfind(" is stored; the stub says \"Unpacker has been corrupted!   [" + computed + "]\"\n", 0),
      0u)
      << codeChanged.standardOutput;
}

TEST(ListTool, VerifyCountsFailuresAsTheStubDoes) {
  TemporaryDirectory directory;
  Bytes good = sampleText(2000);
  MemberRecord wrongOne = record(2, "B.TXT", good);
  // The CRC in the header is altered and the data are left alone, so decoding succeeds and the
  // comparison at its end is what fails.
  wrongOne.crc ^= 0x1111;
  MemberRecord wrongTwo = record(3, "C.TXT", bytesOf("plain"));
  wrongTwo.crc ^= 0x0001;
  Bytes archive = ArchiveBuilder()
                      .stored("A.TXT", good)
                      .member(wrongOne, good)
                      .member(wrongTwo, bytesOf("plain"))
                      .stored("D.TXT", bytesOf("fine"))
                      .end()
                      .bytes();
  writeFile(directory.file("KIT.EXE"), textOf(selfExtractingFile(archive, "KIT.EXE")));
  ProcessResult result = list({"--verify", directory.file("KIT.EXE")});
  // The exit code is the number of failures, here B.TXT and C.TXT; it is not a plain 1 for any
  // failure.
  EXPECT_EQ(result.exitCode, 2) << result.standardOutput;
  std::vector<std::string> verdicts;
  // A member row begins with blanks and its offset; the verdict follows the name.
  for (const std::string& line : linesOf(result.standardOutput)) {
    size_t offset = line.find_first_not_of(' ');
    // Passes over lines that begin without a blank, empty ones, and those whose first word does
    // not start with a digit. The summary "4 members, ..." gets through, but holds none of the
    // names between blanks and so adds nothing.
    if (offset == 0 || offset == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[offset]))) continue;
    for (const std::string name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) {
      // The blanks on both sides make the name a whole word. The verdict is then the first text
      // behind the name and its padding, through to the end of the line.
      size_t at = line.find(" " + name + " ");
      if (at != std::string::npos)
        verdicts.push_back(name + " " + line.substr(line.find_first_not_of(' ', at + 1 + name.size())));
    }
  }
  EXPECT_EQ(verdicts, (std::vector<std::string>{"A.TXT okay", "B.TXT FAILED: WARNING: file CRC does not match!",
                                                "C.TXT FAILED: WARNING: file CRC does not match!", "D.TXT okay"}));
  ProcessResult stub = runProcess({buildPath("meldix"), directory.file("KIT.EXE"), "/T", "/Q"});
  EXPECT_EQ(stub.exitCode, result.exitCode);
  // The same file listed without --verify gives 0, so a plain listing that succeeds says nothing
  // about the members' data.
  ProcessResult plain = list({directory.file("KIT.EXE")});
  EXPECT_EQ(plain.exitCode, 0) << "without --verify the CRCs are not looked at";
}

// The stub never reads the unpacked size, so a member whose header says 10
// bytes passes its test whatever it decodes to; --verify reports the
// difference as a failure of that member.
TEST(ListTool, VerifyReportsAMemberThatDecodesToAnotherSize) {
  TemporaryDirectory directory;
  const Bytes text = sampleText(3000);
  const Bytes squeezed = encodeSqueezed(text);
  struct SizeCase {
    const char* name;
    uint8_t method;
    Bytes packed;
    // Written into the header in place of the true size; the verdict beside it quotes both
    // numbers. The cases have it too small and too large for stored data, too small for squeezed
    // data, and right once.
    uint32_t headerSays;
    std::string verdict;
  };
  const SizeCase CASES[] = {
      {"STORED.TXT", 2, text, 10, "FAILED: decodes to 3000 bytes; the header says 10"},
      {"SHORT.TXT", 2, text, 5000, "FAILED: decodes to 3000 bytes; the header says 5000"},
      {"SQUEEZED.TXT", 4, squeezed, 10, "FAILED: decodes to 3000 bytes; the header says 10"},
      {"RIGHT.TXT", 4, squeezed, 3000, "okay"},
  };
  ArchiveBuilder builder;
  for (const SizeCase& row : CASES) {
    MemberRecord header = memberRecord(row.method, row.name, row.packed, text);
    // memberRecord has already set the size from the 3000 bytes of text, so the override must come
    // after it. CRC and packed size stay right, and the size is the one thing that can fail.
    header.unpackedSize = row.headerSays;
    builder.member(header, row.packed);
  }
  writeFile(directory.file("KIT.EXE"), textOf(selfExtractingFile(builder.end().bytes(), "KIT.EXE")));
  ProcessResult result = list({"--verify", directory.file("KIT.EXE")});
  // Three of the four rows are wrong, and each counts as one failure.
  EXPECT_EQ(result.exitCode, 3) << result.standardOutput;
  for (const SizeCase& row : CASES) {
    std::string name = row.name;
    bool found = false;
    for (const std::string& line : linesOf(result.standardOutput)) {
      size_t at = line.find(" " + name + " ");
      if (at == std::string::npos) continue;
      found = true;
      EXPECT_EQ(line.substr(line.find_first_not_of(' ', at + 1 + name.size())), row.verdict) << line;
      EXPECT_NE(line.find(" " + std::to_string(row.headerSays) + " "), std::string::npos) << line;
    }
    // Without this a name missing from the listing would pass unnoticed, as the checks in the loop
    // above would not run for it.
    EXPECT_TRUE(found) << name << "\n" << result.standardOutput;
  }
  ProcessResult stub = runProcess({buildPath("meldix"), directory.file("KIT.EXE"), "/T", "/Q"});
  EXPECT_EQ(stub.exitCode, 0) << "the stub itself passes every member";
}

TEST(ListTool, UnwrapsTheArchiveAndTheSfxToolWrapsItAgain) {
  TemporaryDirectory directory;
  Bytes archive = ArchiveBuilder()
                      .stored("A.TXT", sampleText(3000))
                      .stored("B.BIN", sampleBinary(5000))
                      .end()
                      .raw(bytesOf("tail"))
                      .bytes();
  writeFile(directory.file("KIT.EXE"), textOf(selfExtractingFile(archive, "KIT.EXE")));
  ProcessResult unwrapped = list({"--extract-archive", directory.file("KIT.EXE"), directory.file("kit.arc")});
  ASSERT_EQ(unwrapped.exitCode, 0) << unwrapped.standardError;
  EXPECT_EQ(readFile(directory.file("kit.arc")), textOf(archive));
  // -n sets the name stored in the stub independently of the output's file name. With KIT.EXE
  // stored in both, other.exe must equal the first file byte for byte; without -n the next run
  // takes the name from its output, NEW.EXE.
  ProcessResult named = runProcess({buildPath("meldix-sfx"), testCpuOption(), "-n", "KIT.EXE",
                                    directory.file("other.exe"), directory.file("kit.arc")});
  ASSERT_EQ(named.exitCode, 0) << named.standardError;
  EXPECT_EQ(readFile(directory.file("other.exe")), readFile(directory.file("KIT.EXE")));
  ProcessResult renamed =
      runProcess({buildPath("meldix-sfx"), testCpuOption(), directory.file("NEW.EXE"), directory.file("kit.arc")});
  ASSERT_EQ(renamed.exitCode, 0) << renamed.standardError;
  ProcessResult listed = list({directory.file("NEW.EXE")});
  EXPECT_TRUE(hasLine(listed.standardOutput, "  self-name     NEW.EXE")) << listed.standardOutput;

  writeFile(directory.file("ZM.EXE"), "ZM");
  ProcessResult notMz = list({"--extract-archive", directory.file("ZM.EXE"), directory.file("zm.arc")});
  EXPECT_EQ(notMz.exitCode, 1);
  EXPECT_EQ(notMz.standardError,
            "meldix-list: " + directory.file("ZM.EXE") + " is no MZ program: it begins with 5A 4D\n");
  EXPECT_FALSE(fileExists(directory.file("zm.arc")));
}

// A pipe as input is copied into a scratch file in the folder for temporary
// files (TMPDIR) and mapped, or read into memory where no scratch file can be
// made there: either way a tool takes from it what it takes from the file.
TEST(ListTool, APipedInputIsTakenAsTheFileItself) {
  TemporaryDirectory directory;
  // More than one read of the pipe, and not a multiple of it.
  const Bytes text = sampleText(200001);
  const Bytes binary = sampleBinary(70000);
  const Bytes archive = ArchiveBuilder().stored("A.TXT", text).stored("B.BIN", binary).end().bytes();
  writeFile(directory.file("kit.arc"), textOf(archive));
  ProcessResult fromFile = runProcess({buildPath("meldix-sfx"), testCpuOption(), "-n", "KIT.EXE",
                                       directory.file("file.exe"), directory.file("kit.arc")});
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.standardError;
  // The file made from a regular input is the yardstick for both runs through a pipe. It is made
  // with the same stored name, so the different output names leave no trace in the bytes.
  const std::string sfx = readFile(directory.file("file.exe"));
  const std::string scratch = directory.file("tmp");
  std::filesystem::create_directory(scratch);
  const std::string env = programOnPath("env");
  ASSERT_FALSE(env.empty());
  // The first folder exists and takes the scratch file; the second does not, so the tool has to
  // read the pipe into memory. Setting TMPDIR through env affects the started tool and not the
  // test itself.
  for (const std::string& temporary : {scratch, directory.file("missing")}) {
    const std::string setting = "TMPDIR=" + temporary;
    ProcessResult wrapped = runProcess({env, setting, buildPath("meldix-sfx"), testCpuOption(), "-n", "KIT.EXE",
                                        directory.file("pipe.exe"), "/dev/stdin"},
                                       textOf(archive));
    ASSERT_EQ(wrapped.exitCode, 0) << setting << wrapped.standardError;
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print both files of some
    // 270,000 bytes in full when they differ.
    EXPECT_TRUE(readFile(directory.file("pipe.exe")) == sfx) << setting;
    ProcessResult unpacked = runProcess({env, setting, buildPath("meldix-unpack"), "-p", "-"}, sfx);
    EXPECT_EQ(unpacked.exitCode, 0) << setting << unpacked.standardError;
    EXPECT_TRUE(unpacked.standardOutput == textOf(text) + textOf(binary)) << setting;
    // Checked after both tools have ended, so a scratch file that either of them left behind shows
    // up here.
    EXPECT_TRUE(std::filesystem::is_empty(scratch)) << setting << ": the scratch file stays";
  }
}

// The stub scans on from where a decoder stops after a matching CRC, so a
// member hidden behind a squeezed member's end-of-data code is extracted
// too: every tool says so.
TEST(ListTool, AHiddenMemberIsListedAsTheStubFindsIt) {
  TemporaryDirectory directory;
  Bytes text = sampleText(400);
  Bytes packed = encodeSqueezed(text);
  // Taken before the hidden member is appended, while packed.size() is still the length of the
  // squeezed data alone. Moved below the insert, it would give the offset of LAST.TXT instead.
  const uint64_t hiddenAt = 29 + packed.size();
  Bytes evil = ArchiveBuilder().stored("EVIL.TXT", bytesOf("evil")).bytes();
  packed.insert(packed.end(), evil.begin(), evil.end());
  Bytes archive = ArchiveBuilder()
                      .member(memberRecord(4, "OUTER.TXT", packed, text), packed)
                      .stored("LAST.TXT", bytesOf("last"))
                      .end()
                      .bytes();
  writeFile(directory.file("KIT.EXE"), textOf(selfExtractingFile(archive, "KIT.EXE")));
  writeFile(directory.file("kit.arc"), textOf(archive));

  ProcessResult verified = list({"--verify", directory.file("KIT.EXE")});
  EXPECT_EQ(verified.exitCode, 1) << verified.standardOutput;
  std::vector<std::string> rows;
  // A member row: its offset first, its name, then the verdict behind it.
  for (const std::string& line : linesOf(verified.standardOutput)) {
    std::istringstream words(line);
    std::string offset, word;
    // Keeps lines that begin with a blank and whose first word is all digits. The summary line
    // passes this test as well, but no word in it ends in .TXT, so it is dropped further down.
    if (line.empty() || line[0] != ' ' || !(words >> offset) ||
        offset.find_first_not_of("0123456789") != std::string::npos)
      continue;
    bool named = false;
    while (!named && words >> word) named = word.size() > 4 && word.compare(word.size() - 4, 4, ".TXT") == 0;
    std::string verdict;
    // Skips the padding behind the name and takes the rest of the line, so a verdict of several
    // words stays whole.
    std::getline(words >> std::ws, verdict);
    if (named) rows.push_back(offset + " " + word + " " + verdict);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{at(0) + " OUTER.TXT okay", at(hiddenAt) + " EVIL.TXT okay",
                                            at(29 + packed.size()) + " LAST.TXT okay"}))
      << verified.standardOutput;
  // EVIL.TXT counts twice in the packed bytes, once within OUTER.TXT's packed data and once for
  // its own 4 bytes; with the 4 of LAST.TXT that gives packed.size() + 8. Every member passes its
  // check, so the one failure is the finding about the hidden member.
  EXPECT_TRUE(hasLine(verified.standardOutput, "  3 members, " + std::to_string(packed.size() + 8) +
                                                   " bytes packed from " + std::to_string(400 + 8) + "; 1 failure"))
      << verified.standardOutput;
  ProcessResult stub = runProcess({buildPath("meldix"), directory.file("KIT.EXE"), "/T", "/Q"});
  EXPECT_EQ(stub.exitCode, 0);
  EXPECT_NE(stub.standardOutput.find(announceLine("unSqueez", "OUTER.TXT") + " - okay" +
                                     announceLine(" Extract", "EVIL.TXT") + " - okay" +
                                     announceLine(" Extract", "LAST.TXT") + " - okay"),
            std::string::npos)
      << stub.standardOutput;

  ProcessResult json = list({"--json", directory.file("KIT.EXE")});
  EXPECT_EQ(json.exitCode, 1);
  std::vector<std::string> members;
  const nlohmann::json reports = nlohmann::json::parse(json.standardOutput);
  for (const nlohmann::json& member : reports[0]["members"])
    if (member.contains("insideMember"))
      members.push_back(member["offset"].dump() + " " + member["insideMember"].dump() + " " +
                        member["decoderStop"].dump());
  // Three values for each member: its offset, the member it lies inside, and where its decoder
  // stops. Without --verify the stop is given here for the squeezed member alone, and it equals
  // the offset of the hidden one, which in turn points back to the outer member.
  EXPECT_EQ(members, (std::vector<std::string>{at(0) + " null " + at(hiddenAt), at(hiddenAt) + " " + at(0) + " null",
                                               at(29 + packed.size()) + " null null"}))
      << json.standardOutput;
  EXPECT_NE(json.standardOutput.find("{\"offset\": " + at(hiddenAt) +
                                     ", \"damage\": true, \"message\": \"hidden member at offset " + at(hiddenAt)),
            std::string::npos)
      << json.standardOutput;

  ProcessResult refused =
      runProcess({buildPath("meldix-sfx"), testCpuOption(), directory.file("NEW.EXE"), directory.file("kit.arc")});
  EXPECT_EQ(refused.exitCode, 1);
  // The bare archive has no stub before it, so this is the plain offset, not at(hiddenAt).
  EXPECT_NE(refused.standardError.find(": at offset " + std::to_string(hiddenAt) + ": hidden member at offset " +
                                       std::to_string(hiddenAt)),
            std::string::npos)
      << refused.standardError;
  EXPECT_FALSE(fileExists(directory.file("NEW.EXE")));
  ProcessResult forced = runProcess(
      {buildPath("meldix-sfx"), testCpuOption(), "-f", directory.file("NEW.EXE"), directory.file("kit.arc")});
  EXPECT_EQ(forced.exitCode, 0) << forced.standardError;
}

// A tool never writes over a file it reads, whatever name the output has.
TEST(HostTools, RefuseAnOutputThatIsOneOfTheInputs) {
  TemporaryDirectory directory;
  const Bytes archive = ArchiveBuilder().stored("A.TXT", bytesOf("abc")).end().bytes();
  const std::string kit = textOf(selfExtractingFile(archive, "KIT.EXE"));
  struct SameCase {
    const char* what;
    std::string tool;
    std::string input;  // written with its bytes before each run
    std::string bytes;
    std::string output;
  };
  const std::string sfx = directory.file("KIT.EXE"), arc = directory.file("kit.arc");
  // meldix-list reads the self-extracting file and writes an archive, the other two the reverse,
  // so each has its own input. The rows reach one file by its own name, by another path, by a
  // symbolic link and by a hard link; comparing path strings would catch just the first.
  const SameCase CASES[] = {
      {"the same name", "meldix-list", sfx, kit, sfx},
      {"another path", "meldix-list", sfx, kit, directory.path() + "/./KIT.EXE"},
      {"a symbolic link", "meldix-list", sfx, kit, directory.file("link")},
      {"a hard link", "meldix-list", sfx, kit, directory.file("hard")},
      {"the same name", "meldix-sfx", arc, textOf(archive), arc},
      {"a symbolic link", "meldix-sfx", arc, textOf(archive), directory.file("link")},
      {"a hard link", "meldix-sfx", arc, textOf(archive), directory.file("hard")},
      {"a hard link", "meldix-pack", directory.file("A.TXT"), "abc", directory.file("hard")},
  };
  for (const SameCase& row : CASES) {
    // Both links are made afresh for each row, because the input changes between rows. The input
    // must be written before the hard link is made: a hard link refers to the file that exists at
    // that moment.
    std::filesystem::remove(directory.file("link"));
    std::filesystem::remove(directory.file("hard"));
    writeFile(row.input, row.bytes);
    std::filesystem::create_symlink(row.input, directory.file("link"));
    std::filesystem::create_hard_link(row.input, directory.file("hard"));
    std::vector<std::string> arguments = {buildPath(row.tool)};
    if (row.tool != "meldix-list") arguments.push_back(testCpuOption());
    if (row.tool == "meldix-list") {
      arguments.insert(arguments.end(), {"--extract-archive", row.input, row.output});
    } else {
      // The tools that make files take the output first, meldix-list takes it last. For these rows
      // the protected file is therefore the first path on the command line.
      arguments.insert(arguments.end(), {row.output, row.input});
    }
    ProcessResult result = runProcess(arguments);
    const std::string what = row.tool + ", " + row.what;
    EXPECT_EQ(result.exitCode, 1) << what;
    const std::string said = row.tool == "meldix-pack"
                                 ? "meldix-pack: " + row.input + " is the output itself\n"
                                 : row.tool + ": " + row.output + " is " + row.input +
                                       " itself (the same file), which is read to write it; nothing written\n";
    EXPECT_NE(result.standardError.find(said), std::string::npos) << what << "\n" << result.standardError;
    // An exit code of 1 alone would not show that the input survived: a tool might truncate the
    // file first and complain afterwards.
    EXPECT_EQ(readFile(row.input), row.bytes) << what;
  }
}

// Whether text holds a control byte other than the line ends.
bool holdsControlBytes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char character) {
    // char may be signed, and then the bytes of UTF-8 characters would be negative and count as
    // below 0x20. C1 controls are not looked for here, as their second byte also occurs in
    // printable characters; the test below compares exact lines for them.
    unsigned char byte = static_cast<unsigned char>(character);
    return (byte < 0x20 && byte != '\n') || byte == 0x7F;
  });
}

// Host file names reach the terminal with their control bytes escaped, in
// reports and messages alike: an ESC ] ... BEL would retitle the terminal, a
// newline would fake a line of the report. Printable UTF-8 stays as it is;
// the C1 controls and bytes of no valid UTF-8 are escaped too.
TEST(HostTools, ShowControlBytesEscaped) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.file("in"));
  writeFile(directory.file("in/new\nline.txt"), "a");
  // The literal is split because a hex escape takes all the hex digits that follow: "\x9B2J" would
  // be read as one escape 9B2. The name holds a printable pair C3 A9, the control U+009B as C2 9B,
  // and FF, which is no UTF-8.
  writeFile(directory.file("in/caf\xC3\xA9 \xC2\x9B"
                           "2J\xFF.txt"),
            "b");
  ProcessResult packed =
      runProcess({buildPath("meldix-pack"), testCpuOption(), "-8", directory.file("KIT.EXE"), directory.file("in")});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  EXPECT_FALSE(holdsControlBytes(packed.standardOutput)) << packed.standardOutput;
  // Also proves that the newline was escaped, since a raw one would have split this text into two
  // lines and hasLine would not find it.
  EXPECT_TRUE(
      hasLine(packed.standardOutput, "NEW_LI~1.TXT  is the short name of " + directory.file("in/new\\x0Aline.txt")))
      << packed.standardOutput;
  EXPECT_TRUE(
      hasLine(packed.standardOutput, "CAF__2~1.TXT  is the short name of " + directory.file("in/caf\xC3\xA9 \\xC2\\x9B"
                                                                                            "2J\\xFF.txt")))
      << packed.standardOutput;

  // Added after the first run, which would otherwise have packed it too. This run has no -8 and
  // the packer refuses, so the name is shown in an error message and not in the list of short
  // names.
  writeFile(directory.file("in/T\x1B]0;owned\x07.TXT"), "c");
  ProcessResult refused =
      runProcess({buildPath("meldix-pack"), testCpuOption(), directory.file("OUT.EXE"), directory.file("in")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_FALSE(holdsControlBytes(refused.standardError)) << refused.standardError;
  EXPECT_NE(refused.standardError.find("meldix-pack: '" + directory.file("in/T\\x1B]0;owned\\x07.TXT") + "' "),
            std::string::npos)
      << refused.standardError;

  const std::string odd = directory.file("K\x1B[2J\n.EXE");
  writeFile(odd, textOf(selfExtractingFile(ArchiveBuilder().stored("A.TXT", bytesOf("a")).end().bytes(), "K.EXE")));
  ProcessResult listed = list({odd, directory.file("GONE\r.EXE")});
  EXPECT_FALSE(holdsControlBytes(listed.standardOutput)) << listed.standardOutput;
  EXPECT_FALSE(holdsControlBytes(listed.standardError)) << listed.standardError;
  // The first line must hold the whole name; a raw newline in it would end the line early. The
  // size is read back from the file, as it depends on the build's stub.
  EXPECT_EQ(linesOf(listed.standardOutput).front(),
            directory.file("K\\x1B[2J\\x0A.EXE") + ": " + std::to_string(readFile(odd).size()) + " bytes");
  EXPECT_EQ(listed.standardError,
            "meldix-list: cannot open " + directory.file("GONE\\x0D.EXE") + ": No such file or directory\n");
}

// A file a tool writes in place of an older one keeps the older one's
// permissions; a new file gets those of any created file.
TEST(HostTools, KeepAnExistingOutputsMode) {
  TemporaryDirectory directory;
  const Bytes archive = ArchiveBuilder().stored("A.TXT", bytesOf("abc")).end().bytes();
  writeFile(directory.file("kit.arc"), textOf(archive));
  writeFile(directory.file("KIT.EXE"), textOf(selfExtractingFile(archive, "KIT.EXE")));
  writeFile(directory.file("A.TXT"), "abc");
  const std::string out = directory.file("OUT.EXE");
  const std::vector<std::string> RUNS[] = {
      {buildPath("meldix-pack"), testCpuOption(), "-q", out, directory.file("A.TXT")},
      {buildPath("meldix-sfx"), testCpuOption(), out, directory.file("kit.arc")},
      {buildPath("meldix-list"), "--extract-archive", directory.file("KIT.EXE"), out},
  };
  // umask can be read just by setting it, so it is set to 0 and put back at once. The value is
  // needed for the expected mode of a new file: with 022 that is 0666 & ~022 = 0644.
  const mode_t umaskNow = umask(0);
  umask(umaskNow);
  for (const std::vector<std::string>& run : RUNS) {
    // The first three are modes of an older file that the run replaces; -1 stands for no older
    // file. The output is removed before each round, or the round with -1 would find the file of
    // the one before it.
    for (int mode : {0600, 0640, 0755, -1}) {
      std::filesystem::remove(out);
      if (mode >= 0) {
        writeFile(out, "older");
        // Sets the mode explicitly because the one a newly written file gets depends on the umask.
        ASSERT_EQ(chmod(out.c_str(), static_cast<mode_t>(mode)), 0);
      }
      ProcessResult result = runProcess(run);
      ASSERT_EQ(result.exitCode, 0) << run[0] << result.standardError;
      struct stat status;
      ASSERT_EQ(stat(out.c_str(), &status), 0);
      const mode_t expected = mode >= 0 ? static_cast<mode_t>(mode) : (0666 & ~umaskNow);
      // The mask leaves out the file type bits, which stat gives in the same word, and keeps the
      // permission bits with setuid, setgid and sticky.
      EXPECT_EQ(status.st_mode & 07777, expected) << run[0] << " over mode " << std::oct << mode;
    }
  }
}

TEST(SfxTool, RefusesADamagedArchiveUnlessForced) {
  TemporaryDirectory directory;
  // Without end() the archive stops at 29 + 3 = 32. The message gives that offset without a stub's
  // size, since the input is the bare archive.
  writeFile(directory.file("cut.arc"), textOf(ArchiveBuilder().stored("A.TXT", bytesOf("abc")).bytes()));
  ProcessResult refused =
      runProcess({buildPath("meldix-sfx"), testCpuOption(), directory.file("KIT.EXE"), directory.file("cut.arc")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(
      refused.standardError,
      "meldix-sfx: " + directory.file("cut.arc") +
          ": at offset 32: end marker missing: the file ends at offset 32 without one; the stub says \"=== Invalid "
          "archive format!\"\nmeldix-sfx: " +
          directory.file("cut.arc") + " is damaged; nothing written (--force writes it all the same)\n");
  EXPECT_FALSE(fileExists(directory.file("KIT.EXE")));
  ProcessResult forced = runProcess(
      {buildPath("meldix-sfx"), testCpuOption(), "--force", directory.file("KIT.EXE"), directory.file("cut.arc")});
  EXPECT_EQ(forced.exitCode, 0);
  // Forcing does not repair anything: the result is the stub followed by the same cut archive.
  EXPECT_EQ(readFile(directory.file("KIT.EXE")),
            textOf(selfExtractingFile(ArchiveBuilder().stored("A.TXT", bytesOf("abc")).bytes(), "KIT.EXE")));
}

// Every host tool this build installs, and the options they all share.
const char* const HOST_TOOLS[] = {"meldix-pack", "meldix-sfx", "meldix-list"};

TEST(HostTools, HelpVersionAndUsageErrors) {
  for (const char* tool : HOST_TOOLS) {
    for (const char* help : {"--help", "-h"}) {
      ProcessResult result = runProcess({buildPath(tool), help});
      EXPECT_EQ(result.exitCode, 0) << tool;
      // The text must begin with the usage line, and standard error stays empty, since help that
      // was asked for is a result and no error.
      EXPECT_EQ(result.standardOutput.rfind(std::string("Usage: ") + tool + " ", 0), 0u)
          << tool << result.standardOutput;
      EXPECT_EQ(result.standardError, "") << tool;
    }
    for (const char* version : {"--version", "-V"}) {
      ProcessResult result = runProcess({buildPath(tool), version});
      EXPECT_EQ(result.exitCode, 0) << tool;
      EXPECT_EQ(result.standardOutput, std::string(tool) + " (MELDIX) " + MELDIX_VERSION + "\n" + stubVersionLines());
    }
    ProcessResult unknown = runProcess({buildPath(tool), "--no-such-option"});
    // A wrong command line gives 2 with nothing on standard output, while a refused or damaged
    // input gives 1 in the tests above. meldix-list --verify can also return 2, as its count of
    // failures.
    EXPECT_EQ(unknown.exitCode, 2) << tool;
    EXPECT_EQ(unknown.standardError, std::string(tool) + ": unknown option '--no-such-option'\nTry '" + tool +
                                         " --help' for more information.\n");
    EXPECT_EQ(unknown.standardOutput, "") << tool;
    ProcessResult bare = runProcess({buildPath(tool)});
    EXPECT_EQ(bare.exitCode, 2) << tool;
  }
}

// A tool started with some of descriptors 0, 1 and 2 closed opens them on
// /dev/null before anything else, so that neither its output file nor the
// file it reads becomes one of them: the packer's progress lines, written to
// a closed standard error, once landed in the file being made.
TEST(HostTools, RunSoundlyWithStandardDescriptorsClosed) {
  TemporaryDirectory directory;
  // One MiB is packed without -q in the rows below, so the packer has progress to report while its
  // standard error is closed.
  writeFile(directory.file("BIG.TXT"), textOf(sampleText(1 << 20)));
  writeFile(directory.file("A.TXT"), "a");
  ASSERT_EQ(
      runProcess({buildPath("meldix-pack"), testCpuOption(), "-q", directory.file("KIT.EXE"), directory.file("A.TXT")})
          .exitCode,
      0);
  ASSERT_EQ(
      runProcess({buildPath("meldix-list"), "--extract-archive", directory.file("KIT.EXE"), directory.file("kit.arc")})
          .exitCode,
      0);
  struct ClosedCase {
    const char* closing;  // the shell's redirections
    std::vector<std::string> words;
    std::string output;  // the file the run makes, checked with meldix-list --verify
  };
  const std::string big = directory.file("BIG.EXE"), copy = directory.file("COPY.EXE"), arc = directory.file("k.arc");
  const ClosedCase CASES[] = {
      {"2>&-", {"meldix-pack", big, directory.file("BIG.TXT")}, big},
      {"<&- >&- 2>&-", {"meldix-pack", big, directory.file("BIG.TXT")}, big},
      {">&- 2>&-", {"meldix-sfx", copy, directory.file("kit.arc")}, copy},
      {"<&- >&- 2>&-", {"meldix-sfx", copy, directory.file("kit.arc")}, copy},
      {"<&- >&- 2>&-", {"meldix-list", "--extract-archive", directory.file("KIT.EXE"), arc}, ""},
      {"<&- >&- 2>&-", {"meldix-list", "--verify", directory.file("KIT.EXE")}, ""},
  };
  for (const ClosedCase& row : CASES) {
    // Removes what the row before has made, so that a run that writes nothing cannot pass on an
    // older file.
    std::remove(big.c_str());
    std::remove(copy.c_str());
    std::remove(arc.c_str());
    // The shell takes the word behind the command as $0 and the rest as "$@", so paths need no
    // quoting of their own. The redirections must stand in the command, because the descriptors
    // are to be closed when the tool starts.
    std::string command = "\"$0\" \"$@\" " + std::string(row.closing);
    std::vector<std::string> arguments = {"/bin/sh", "-c", command, buildPath(row.words[0])};
    if (row.words[0] != "meldix-list") arguments.push_back(testCpuOption());
    arguments.insert(arguments.end(), row.words.begin() + 1, row.words.end());
    ProcessResult result = runProcess(arguments);
    const std::string what = row.words[0] + " " + row.closing;
    EXPECT_EQ(result.exitCode, 0) << what;
    if (!row.output.empty()) {
      ProcessResult verified = list({"--verify", row.output});
      EXPECT_EQ(verified.exitCode, 0) << what << "\n" << verified.standardOutput;
    }
    // For the pack and sfx rows the second word is the output's path, so this applies to the
    // unwrapping row alone. Its result is an archive without a stub, and is therefore compared
    // with the one unwrapped earlier under normal descriptors.
    if (row.words[1] == "--extract-archive") {
      EXPECT_EQ(readFile(arc), readFile(directory.file("kit.arc"))) << what;
    }
  }
}

// The options in a tool's --help, as "--long" words.
std::vector<std::string> longOptionsInHelp(const std::string& help) {
  std::vector<std::string> options;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    // A "--" counts when a lower-case letter follows, which leaves out rules and a bare "--". The
    // word ends at the first character that is neither such a letter nor a hyphen, so "--cpu=8086"
    // gives "--cpu"; at the end of the text substr takes all that is left.
    if (at + 2 >= help.size() || help[at + 2] < 'a' || help[at + 2] > 'z') continue;
    size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
    options.push_back(help.substr(at, end - at));
  }
  return options;
}

std::string manPage(const std::string& tool) { return std::string(MELDIX_SOURCE_DIR) + "/man/" + tool + ".1"; }

TEST(HostTools, ManPagesRenderCleanly) {
  for (const char* tool : {"meldix", "meldix-pack", "meldix-sfx", "meldix-list", "meldix-dosbox"}) {
    ASSERT_TRUE(fileExists(manPage(tool))) << manPage(tool);
    // -ww turns on all of groff's warnings and -z suppresses the formatted page. Warnings go to
    // standard error, so that stream must be empty as well as the exit code 0.
    ProcessResult rendered = runProcess({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z", manPage(tool)});
    EXPECT_EQ(rendered.exitCode, 0) << manPage(tool);
    EXPECT_EQ(rendered.standardError, "") << manPage(tool);
  }
}

TEST(HostTools, ManPagesNameEveryOptionOfTheHelp) {
  for (const char* tool : HOST_TOOLS) {
    std::string page = manPage(tool);
    std::string source = readFile(page);
    for (const std::string& option : longOptionsInHelp(runProcess({buildPath(tool), "--help"}).standardOutput)) {
      std::string escaped;  // roff writes every hyphen of an option as \-
      // Turns "--cpu" into "\-\-cpu" before the search, as the page's source is read here and not
      // its rendered text. An option written in the source with plain hyphens is therefore
      // reported as missing.
      for (char character : option) escaped += character == '-' ? std::string("\\-") : std::string(1, character);
      EXPECT_NE(source.find(escaped), std::string::npos) << page << " does not name " << option;
    }
  }
}

// A build without the DOS program carries a placeholder stub that extracts
// nothing on DOS: the tools that make self-extracting files refuse to, and
// only the test suite, through MELDIX_ALLOW_PLACEHOLDER_STUB=1, makes them.
TEST(HostTools, WithoutTheDosProgramNoSelfExtractingFileIsMade) {
  if (!testStub().isPlaceholder) GTEST_SKIP() << "this build carries the DOS program";
  TemporaryDirectory directory;
  writeFile(directory.file("A.TXT"), "a");
  writeFile(directory.file("kit.arc"), textOf(ArchiveBuilder().stored("A.TXT", bytesOf("a")).end().bytes()));
  const std::string reason =
      ": this build has no DOS program (it was configured with -DMELDIX_DOS_BUILD=OFF or without the DOS "
      "toolchain), only a placeholder stub that extracts nothing on DOS; nothing written\n";
  // The first round removes the variable with env -u, which takes its name as a separate word; the
  // second sets it to 0. Both must be refused: being set is not enough, and the test must not
  // depend on the environment it was itself started with.
  for (const std::string& allowed : {std::string("-u"), std::string("MELDIX_ALLOW_PLACEHOLDER_STUB=0")}) {
    std::vector<std::string> environment = {"/usr/bin/env", allowed};
    if (allowed == "-u") environment.push_back("MELDIX_ALLOW_PLACEHOLDER_STUB");
    // Each tool gets its own copy of the env words, to which its command line is appended.
    std::vector<std::string> pack = environment, sfx = environment;
    pack.insert(pack.end(),
                {buildPath("meldix-pack"), testCpuOption(), directory.file("KIT.EXE"), directory.file("A.TXT")});
    sfx.insert(sfx.end(),
               {buildPath("meldix-sfx"), testCpuOption(), directory.file("KIT.EXE"), directory.file("kit.arc")});
    for (const auto& [tool, arguments] : {std::pair{"meldix-pack", pack}, std::pair{"meldix-sfx", sfx}}) {
      ProcessResult refused = runProcess(arguments);
      EXPECT_EQ(refused.exitCode, 1) << tool << " " << allowed;
      EXPECT_EQ(refused.standardError, tool + reason) << allowed;
      EXPECT_FALSE(fileExists(directory.file("KIT.EXE"))) << tool << " " << allowed;
    }
  }
  // With the value 1 the same command succeeds, so the refusals above come from the variable and
  // not from the arguments.
  ProcessResult allowed = runProcess({"/usr/bin/env", "MELDIX_ALLOW_PLACEHOLDER_STUB=1", buildPath("meldix-pack"),
                                      testCpuOption(), "-q", directory.file("KIT.EXE"), directory.file("A.TXT")});
  EXPECT_EQ(allowed.exitCode, 0) << allowed.standardError;
  // Should such a file reach DOS, its stub says what it is.
  EXPECT_NE(
      readFile(directory.file("KIT.EXE")).find("This file holds the MELDIX placeholder stub, not the DOS program."),
      std::string::npos);
}

}  // namespace
