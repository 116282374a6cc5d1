// meldix-unpack on real files: what it extracts against the packed files,
// its listing and test against meldix-list, its errors and exit codes, and
// the rules that keep a member's name off any partial or wrong file: a CRC
// failure, a full file system, a signal in the middle of a member, links
// and folders in the way. The overwrite question and the progress line are
// met in a real terminal (tmux).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/stubs/StubImage.h"
#include "runbase/Run.h"
#include "tests/support/Process.h"
#include "tests/support/Terminal.h"
#include "tests/support/TestArchive.h"
#include "tools/common/SfxWriter.h"

namespace {

namespace fs = std::filesystem;

// Runs the built meldix-unpack with the words after its path. No shell is between, so patterns and
// file names reach the tool exactly as written here. The folder is the working directory, which
// tests need when they name KIT.EXE or OUT relatively.
ProcessResult unpack(const std::vector<std::string>& words, const std::string& input = "",
                     const std::string& folder = "") {
  std::vector<std::string> arguments = {buildPath("meldix-unpack")};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return runProcess(arguments, input, folder);
}

// Hands one string to sh, for what a plain argument list cannot do: a pipe, a redirection or
// ulimit. Nothing is quoted here, so the caller quotes paths itself. With a pipe, the exit code is
// that of the pipe's last program.
ProcessResult shell(const std::string& command, const std::string& folder = "") {
  return runProcess({"/bin/sh", "-c", command}, "", folder);
}

// Puts the program's path in single quotes, so that blanks in the build folder's path do not split
// it into words. The path itself must hold no single quote.
std::string tool(const std::string& program) { return "'" + buildPath(program) + "'"; }

// The packed folder: text, binary data and an empty file, each packed with
// the method that suits it, and a gzip file for the pipe into gunzip.
struct Kit {
  // Must stay the first member: the initialisers of in and sfx call it, and members are
  // initialised in the order of their declaration. It is also destroyed last.
  TemporaryDirectory directory;
  std::string in = directory.file("in");
  std::string sfx = directory.file("KIT.EXE");

  // The checks are EXPECT and not ASSERT because ASSERT returns from its function, which a
  // constructor cannot do in GoogleTest. A failure in here is recorded, and the test that made the
  // Kit still runs on.
  Kit() {
    fs::create_directory(in);
    writeFile(in + "/README.TXT", textOf(sampleText(5000, 1)));
    writeFile(in + "/DATA.BIN", textOf(sampleBinary(20000, 2)));
    writeFile(in + "/EMPTY", "");
    // The one name in lower case. The packer stores it as NOTES.TXT, so tests look for NOTES.TXT
    // in the output but read the original as notes.txt.
    writeFile(in + "/notes.txt", textOf(sampleText(300, 3)));
    // Must come before the packing, which takes the whole folder. With -n gzip leaves the name and
    // time out of its header, so the bytes do not depend on when the test runs. Unpacked again,
    // they must give README.TXT.
    EXPECT_EQ(shell("gzip -n -c README.TXT > CHANGES.GZ", in).exitCode, 0);
    EXPECT_EQ(runProcess({buildPath("meldix-pack"), testCpuOption(), "-q", sfx, in}).exitCode, 0);
  }
  // Takes the name as it stands in the packed folder, not the member's name: original("notes.txt")
  // is what the extracted NOTES.TXT is compared with.
  std::string original(const std::string& name) const { return readFile(in + "/" + name); }
};

// Compared as a whole with what namesIn returns, so the order counts as well as the names. A file
// added to Kit needs its DOS name here at the right place.
const std::vector<std::string> KIT_NAMES = {"CHANGES.GZ", "DATA.BIN", "EMPTY", "NOTES.TXT", "README.TXT"};

// Builds an archive whose members are stored, so their data stand in it byte for byte as given.
// The damage tests depend on that: they cut bytes off the end and know which ones are lost.
Bytes storedArchive(const std::vector<std::pair<std::string, std::string>>& members) {
  ArchiveBuilder builder;
  for (const auto& [name, data] : members) builder.stored(name, bytesOf(data));
  return builder.end().bytes();
}

void writeBytes(const std::string& path, const Bytes& bytes) { writeFile(path, textOf(bytes)); }

TEST(Unpack, ExtractsEveryMemberUnderItsDosNameWithItsDate) {
  Kit kit;
  std::string out = kit.directory.file("out");
  fs::create_directory(out);
  // Without -d the members go to the working directory, so the tool runs inside out and reaches
  // the packed file through its parent folder.
  ProcessResult run = unpack({"../KIT.EXE"}, "", out);
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(namesIn(out), KIT_NAMES);
  EXPECT_EQ(readFile(out + "/NOTES.TXT"), kit.original("notes.txt"));
  for (const char* name : {"CHANGES.GZ", "DATA.BIN", "EMPTY", "README.TXT"})
    EXPECT_EQ(readFile(out + "/" + name), kit.original(name)) << name;
  // A packed file with the odd time 1001 can come back as 1000. Halving both as integers gives 500
  // and 500, so the step DOS loses does not fail the test, while a difference of two seconds or
  // more does.
  struct stat extracted, packed;
  ASSERT_EQ(stat((out + "/DATA.BIN").c_str(), &extracted), 0);
  ASSERT_EQ(stat((kit.in + "/DATA.BIN").c_str(), &packed), 0);
  // DOS times have two-second steps.
  EXPECT_EQ(extracted.st_mtime / 2, packed.st_mtime / 2);
  // No "as" follows the name: the message compares the written name with the stored one, and the
  // archive already holds NOTES.TXT. That the file was once notes.txt plays no part.
  EXPECT_NE(run.standardError.find("meldix-unpack: NOTES.TXT: extracted\n"), std::string::npos) << run.standardError;
}

struct NameCase {
  // The name put into the archive just as it stands, without the packer, which would have made a
  // DOS name of it first.
  std::string stored;
  std::string file;       // DOS's form
  std::string lowerFile;  // with -L
};

// Each stored name is extracted twice, with and without -L, into a fresh folder. The base is cut
// to eight characters and the extension to three, blanks go, and so does a dot at the end:
// LONGNAME9.DA gives LONGNAME.DA, and "a b.c" gives AB.C. With -L the same result comes in lower
// case.
TEST(Unpack, FilesGetTheNamesDosGivesThem) {
  const NameCase CASES[] = {
      {"lower.txt", "LOWER.TXT", "lower.txt"},
      {"README.TXTX", "README.TXT", "readme.txt"},
      {"A.", "A", "a"},
      {"a b.c", "AB.C", "ab.c"},
      {"LONGNAME9.DA", "LONGNAME.DA", "longname.da"},
  };
  TemporaryDirectory directory;
  for (const NameCase& name : CASES) {
    std::string sfx = directory.file("N.EXE");
    writeBytes(sfx, selfExtractingFile(storedArchive({{name.stored, "data"}}), "N.EXE"));
    for (bool lower : {false, true}) {
      TemporaryDirectory out;
      std::vector<std::string> words = {"-d", out.path(), sfx};
      // Goes in front because the words after the packed file are member names to select.
      if (lower) words.insert(words.begin(), "-L");
      ProcessResult run = unpack(words);
      std::string file = lower ? name.lowerFile : name.file;
      EXPECT_EQ(run.exitCode, 0) << name.stored << run.standardError;
      EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{file}) << name.stored;
      // The whole of standard error is compared, so a further message would fail the test. The
      // "as" part appears just when the written name differs from the stored one: lower.txt gives
      // "extracted as LOWER.TXT" by default, but plain "extracted" with -L.
      EXPECT_EQ(run.standardError,
                "meldix-unpack: " + name.stored + ": extracted" + (file == name.stored ? "" : " as " + file) + "\n");
    }
  }
}

// A stored date that names no real day leaves the time of writing, and
// nothing is said, as the host build does.
TEST(Unpack, AnImpossibleStoredDateLeavesTheTimeOfWriting) {
  TemporaryDirectory directory;
  // The third argument is the data as packed and the fourth the original that the CRC is taken
  // from. Here they agree, so the member passes its check and the date is the one thing wrong with
  // it. Method 2 is "stored", as the listing prints it.
  MemberRecord record = memberRecord(2, "ODD.TXT", bytesOf("odd"), bytesOf("odd"));
  // A DOS date has the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
  // bits 0 to 4. 44 is 2024, and 13 fits the four bits of the month though no such month exists:
  // 22528 + 416 + 1 = 22945.
  record.date = static_cast<uint16_t>((44 << 9) | (13 << 5) | 1);  // month 13
  ArchiveBuilder builder;
  writeBytes(directory.file("O.EXE"),
             selfExtractingFile(builder.member(record, bytesOf("odd")).end().bytes(), "O.EXE"));
  // The file system's clock, not time(), which may run behind it.
  writeFile(directory.file("before"), "");
  struct stat before;
  ASSERT_EQ(stat(directory.file("before").c_str(), &before), 0);
  ProcessResult run = unpack({"-d", directory.file("out"), directory.file("O.EXE")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardError, "meldix-unpack: ODD.TXT: extracted\n");
  struct stat status;
  ASSERT_EQ(stat(directory.file("out/ODD.TXT").c_str(), &status), 0);
  // Equal is allowed because st_mtime counts whole seconds, and both files may well be written
  // within the same one.
  EXPECT_GE(status.st_mtime, before.st_mtime);
}

TEST(Unpack, MakesANestedTargetFolder) {
  Kit kit;
  // None of the three folders exists yet, so the tool has to make each level and not just the
  // last.
  ProcessResult run = unpack({"-q", "-d", "a/b/c", "KIT.EXE"}, "", kit.directory.path());
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(namesIn(kit.directory.file("a/b/c")), KIT_NAMES);
  EXPECT_EQ(readFile(kit.directory.file("a/b/c/README.TXT")), kit.original("README.TXT"));
  // KIT.EXE is a regular file, so no folder can be made below it. That is a failure of the run,
  // exit code 1, and not a usage error, which would be 2.
  ProcessResult blocked = unpack({"-d", "KIT.EXE/x", "KIT.EXE"}, "", kit.directory.path());
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_NE(blocked.standardError.find("cannot make the folder KIT.EXE/x"), std::string::npos) << blocked.standardError;
}

TEST(Unpack, StandardOutputCarriesTheDataAloneIntoGunzip) {
  Kit kit;
  // A single stray byte ahead of the data would make gunzip reject its input, so a message on
  // standard output cannot go unnoticed. The exit code checked next is gunzip's, not the tool's.
  ProcessResult run = shell(tool("meldix-unpack") + " -p KIT.EXE changes.gz | gunzip", kit.directory.path());
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, kit.original("README.TXT"));
  // Several members follow one another with nothing between them, and EMPTY adds nothing. Standard
  // error is empty although -q is not given: with -p no "extracted" lines are printed.
  ProcessResult two = unpack({"-p", kit.sfx, "EMPTY", "NOTES.TXT", "README.TXT"});
  EXPECT_EQ(two.standardOutput, kit.original("notes.txt") + kit.original("README.TXT"));
  EXPECT_EQ(two.standardError, "");
}

struct Selection {
  // Patterns given together select the members that match at least one of them: "?ATA.*" and
  // "empty" yield DATA.BIN and EMPTY.
  std::vector<std::string> patterns;
  std::vector<std::string> extracted;
};

TEST(Unpack, ShellPatternsSelectByStoredNameWithoutRegardToCase) {
  const Selection CASES[] = {
      {{"*"}, KIT_NAMES},
      {{"README*"}, {"README.TXT"}},
      {{"readme.txt"}, {"README.TXT"}},
      {{"*.txt"}, {"NOTES.TXT", "README.TXT"}},
      {{"?ATA.*", "empty"}, {"DATA.BIN", "EMPTY"}},
      {{"[cd]*"}, {"CHANGES.GZ", "DATA.BIN"}},
  };
  Kit kit;
  for (const Selection& selection : CASES) {
    TemporaryDirectory out;
    std::vector<std::string> words = {"-q", "-d", out.path(), kit.sfx};
    // The patterns reach the tool unexpanded, since no shell runs here. It is the tool's own
    // matching that is tested, including "[cd]*" against names in upper case.
    words.insert(words.end(), selection.patterns.begin(), selection.patterns.end());
    ProcessResult run = unpack(words);
    EXPECT_EQ(run.exitCode, 0) << selection.patterns[0] << run.standardError;
    EXPECT_EQ(namesIn(out.path()), selection.extracted) << selection.patterns[0];
  }
  TemporaryDirectory out;
  // A pattern that matches nothing makes the run fail with 1 and is named in a message, but it
  // does not stop the others: README.TXT is still extracted.
  ProcessResult none = unpack({"-q", "-d", out.path(), kit.sfx, "README*", "nothing*"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.standardError, "meldix-unpack: nothing*: no member matches\n");
  EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{"README.TXT"});
}

TEST(Unpack, ListsMembersAsTheStubFindsThem) {
  TemporaryDirectory directory;
  // The builder's own date and time are what the expected listings show, 2024-06-15 13:45:20. A
  // change of that default has to be carried into the texts and the JSON values below.
  Bytes archive = ArchiveBuilder().stored("A.TXT", bytesOf("hello")).stored("EMPTY", {}).end().bytes();
  std::string sfx = directory.file("L.EXE");
  writeBytes(sfx, selfExtractingFile(archive, "L.EXE"));
  ProcessResult run = unpack({"-l", sfx});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  // Compared whole, so the column widths are fixed here too. The empty member shows "-" for its
  // ratio, since a share of zero bytes has no value. The JSON form gives null in the same place.
  EXPECT_EQ(run.standardOutput,
            "      Size      Packed   Ratio  Method       Date       Time      Name\n"
            "----------  ----------  ------  -----------  ---------- --------  ----\n"
            "         5           5  100.0%  2 stored     2024-06-15 13:45:20  A.TXT\n"
            "         0           0       -  2 stored     2024-06-15 13:45:20  EMPTY\n"
            "----------  ----------  ------\n"
            "         5           5  100.0%  2 members\n");
  std::string crc = []() {
    // Four hexadecimal digits of a 16-bit CRC and the closing zero byte take five of the eight.
    char text[8];
    std::snprintf(text, sizeof text, "%04X", crc16(bytesOf("hello")));
    return std::string(text);
  }();
  // The archive follows the stub directly, so the first member's offset in the file is the size of
  // the stub. It is taken from the stub in use, because the number changes with each build of it.
  uint64_t first = testStub().fileSize;
  // The pattern limits the totals as well: they count A.TXT alone, and the word becomes "1
  // member". The offset is padded on the left to ten columns, so one of five digits gets five
  // blanks before it.
  ProcessResult verbose = unpack({"-lv", sfx, "a*"});
  EXPECT_EQ(verbose.standardOutput,
            "      Size      Packed   Ratio  Method       Date       Time      CRC    Offset      Name\n"
            "----------  ----------  ------  -----------  ---------- --------  ----  ----------  ----\n"
            "         5           5  100.0%  2 stored     2024-06-15 13:45:20  " +
                crc + "  " + std::string(10 - std::to_string(first).size(), ' ') + std::to_string(first) +
                "  A.TXT\n"
                "----------  ----------  ------\n"
                "         5           5  100.0%  1 member\n");
  // With no mode given, -v by itself means the verbose listing and extracts nothing.
  EXPECT_EQ(unpack({"-v", sfx}).standardOutput, unpack({"-lv", sfx}).standardOutput);
  ProcessResult json = unpack({"--json", "-v", sfx});
  EXPECT_EQ(json.exitCode, 0);
  // The tool prints a single object for its one file. meldix-list --json prints an array with an
  // entry for a file, which is why the verify test below takes element 0 first.
  nlohmann::json document = nlohmann::json::parse(json.standardOutput);
  EXPECT_EQ(document["file"], sfx);
  ASSERT_EQ(document["members"].size(), 2u);
  EXPECT_EQ(document["members"][0]["name"], "A.TXT");
  EXPECT_EQ(document["members"][0]["originalSize"], 5);
  EXPECT_EQ(document["members"][0]["date"], "2024-06-15");
  EXPECT_EQ(document["members"][0]["time"], "13:45:20");
  EXPECT_EQ(document["members"][0]["crc"], crc);
  EXPECT_EQ(document["members"][0]["offset"], first);
  EXPECT_TRUE(document["members"][1]["ratio"].is_null());
  EXPECT_EQ(document["total"]["members"], 2);
}

TEST(Unpack, ReadsTheBareArchiveBehindTheStub) {
  Kit kit;
  std::string bare = kit.directory.file("kit.arc");
  // Writes the archive without the stub in front of it. The tool must then find the first member
  // at the start of the file, with no stub to tell it where the archive begins.
  ASSERT_EQ(runProcess({buildPath("meldix-list"), "--extract-archive", kit.sfx, bare}).exitCode, 0);
  ProcessResult run = unpack({"-p", bare, "README.TXT"});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, kit.original("README.TXT"));
}

// -t and meldix-list --verify on the same file give each member the same
// verdict: a sound member, one whose CRC fails and one the stub refuses to
// name (tested all the same, as the stub's /T tests it).
TEST(Unpack, TestAgreesWithTheListersVerifyMemberForMember) {
  TemporaryDirectory directory;
  Bytes data = bytesOf("some data");
  // The stored data are "some data" while the CRC is that of "other data", so the member can be
  // read in full and fails at the check alone.
  MemberRecord broken = memberRecord(2, "BROKEN.DAT", data, bytesOf("other data"));
  Bytes archive = ArchiveBuilder()
                      .stored("GOOD.TXT", bytesOf("fine"))
                      .member(broken, data)
                      .stored("CON.TXT", bytesOf("device"))
                      .end()
                      .bytes();
  std::string sfx = directory.file("T.EXE");
  writeBytes(sfx, selfExtractingFile(archive, "T.EXE"));
  ProcessResult test = unpack({"-t", sfx});
  EXPECT_EQ(test.exitCode, 1);
  EXPECT_EQ(test.standardOutput,
            "okay     GOOD.TXT\n"
            "FAILED   BROKEN.DAT\n"
            "okay     CON.TXT\n"
            "3 members tested, 1 failed\n");
  EXPECT_NE(test.standardError.find("meldix-unpack: BROKEN.DAT: file CRC does not match: damaged, or the password is "
                                    "missing or wrong\n"),
            std::string::npos)
      << test.standardError;
  ProcessResult verify = runProcess({buildPath("meldix-list"), "--json", "--verify", sfx});
  nlohmann::json members = nlohmann::json::parse(verify.standardOutput)[0]["members"];
  ASSERT_EQ(members.size(), 3u);
  std::vector<std::string> lines;
  for (const auto& member : members) {
    // Both verdicts are eight characters wide, and the blank added on the next line makes nine,
    // the column where the names start in the output of -t.
    std::string verdict = member["check"]["passed"] ? "okay    " : "FAILED  ";
    lines.push_back(verdict + " " + member["name"].get<std::string>());
  }
  // Cuts off the summary, which meldix-list has no equal of, and leaves one line for each member.
  // The lines must agree in order as well as in verdict.
  EXPECT_EQ(test.standardOutput.substr(0, test.standardOutput.rfind("3 members")),
            lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
  // With -q the verdicts go too, so the exit code is what tells a script that a member failed.
  ProcessResult quiet = unpack({"-tq", sfx});
  EXPECT_EQ(quiet.standardOutput, "");
  EXPECT_EQ(quiet.exitCode, 1);
}

TEST(Unpack, PasswordDescramblesAndAWrongOneSaysSo) {
  Kit kit;
  std::string sfx = kit.directory.file("SECRET.EXE");
  ASSERT_EQ(runProcess({buildPath("meldix-pack"), testCpuOption(), "-q", "-g", "Sesame", sfx, kit.in + "/README.TXT"})
                .exitCode,
            0);
  // Packed with "Sesame" and opened with "sesame": the case of the password's letters does not
  // matter.
  ProcessResult right = unpack({"-p", "-P", "sesame", sfx});
  EXPECT_EQ(right.exitCode, 0) << right.standardError;
  EXPECT_EQ(right.standardOutput, kit.original("README.TXT"));
  TemporaryDirectory out;
  // A wrong password shows up as a member that fails its checks: exit code 1 and no file left in
  // the folder. The message is checked just for the member's name, since the way the descrambled
  // data fail depends on those data.
  ProcessResult wrong = unpack({"-q", "-d", out.path(), "--password=other", sfx});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.standardError.find("README.TXT: "), std::string::npos) << wrong.standardError;
  EXPECT_TRUE(namesIn(out.path()).empty());
  // A password with a blank is refused as a usage error, 2, before a member is tested. It does not
  // count as a wrong password, which would give 1.
  ProcessResult blank = unpack({"-t", "-P", "two words", sfx});
  EXPECT_EQ(blank.exitCode, 2);
}

TEST(Unpack, LowerCaseAndLongNamesFromThePackersNameList) {
  TemporaryDirectory directory;
  std::string in = directory.file("in");
  fs::create_directory(in);
  writeFile(in + "/Long File Name.text", "first");
  writeFile(in + "/back\\slash and more.c", "second");
  writeFile(in + "/SHORT.TXT", "third");
  writeFile(in + "/K\xC3\xA4se.txt", "fourth");
  // Names whose case alone differs from the DOS name are listed too.
  writeFile(in + "/notes.txt", "fifth");
  writeFile(in + "/CHANGES.gz", "sixth");
  std::string sfx = directory.file("LONG.EXE");
  // With -L the packer adds a member NAMES.TXT that pairs DOS names with the long ones. The rest
  // of the test looks at how the tool uses that member and when it writes it out as a file.
  ASSERT_EQ(runProcess({buildPath("meldix-pack"), testCpuOption(), "-q", "-8", "-L", "NAMES.TXT", sfx, in}).exitCode,
            0);
  // Long names come back by default; the list has then done its work and is
  // written only when named.
  TemporaryDirectory longOut;
  ProcessResult named = unpack({"-q", "-d", longOut.path(), sfx});
  EXPECT_EQ(named.exitCode, 0) << named.standardError;
  // The names are in byte order: capitals come before small letters, and the "K" name, whose
  // second byte is 0xC3, still comes before "Long" because the first letters differ. NAMES.TXT is
  // absent.
  EXPECT_EQ(namesIn(longOut.path()), (std::vector<std::string>{"CHANGES.gz", "K\xC3\xA4se.txt", "Long File Name.text",
                                                               "SHORT.TXT", "back\\slash and more.c", "notes.txt"}));
  EXPECT_EQ(readFile(longOut.file("notes.txt")), "fifth");
  TemporaryDirectory listOut;
  // "names.txt" names the list outright, in a different case, and so it is written, though the
  // long names come back from it as well.
  ProcessResult withList = unpack({"-q", "-d", listOut.path(), sfx, "*", "names.txt"});
  EXPECT_EQ(withList.exitCode, 0) << withList.standardError;
  EXPECT_TRUE(fileExists(listOut.file("NAMES.TXT")));
  TemporaryDirectory dosOut;
  // Shows the DOS names the packer made: a backslash or a letter outside ASCII becomes one
  // underscore, blanks go, and a shortened base keeps six characters before ~1. "Long File
  // Name.text" thus became LONGFI~1.TEX. The list is now a member like the others and is written
  // without being named.
  ProcessResult dosNamed = unpack({"-q", "--dos-names", "-d", dosOut.path(), sfx});
  EXPECT_EQ(dosNamed.exitCode, 0) << dosNamed.standardError;
  EXPECT_EQ(namesIn(dosOut.path()), (std::vector<std::string>{"BACK_S~1.C", "CHANGES.GZ", "K_SE~1.TXT", "LONGFI~1.TEX",
                                                              "NAMES.TXT", "NOTES.TXT", "SHORT.TXT"}));
  EXPECT_EQ(unpack({"--long-names", "--dos-names", sfx}).exitCode, 2);
  EXPECT_EQ(readFile(longOut.file("K\xC3\xA4se.txt")), "fourth");
  EXPECT_EQ(readFile(longOut.file("Long File Name.text")), "first");
  EXPECT_EQ(readFile(longOut.file("back\\slash and more.c")), "second");
  TemporaryDirectory lowerOut;
  ProcessResult lower = unpack({"-q", "-L", "-d", lowerOut.path(), sfx, "short*", "names.txt"});
  EXPECT_EQ(lower.exitCode, 0) << lower.standardError;
  EXPECT_EQ(namesIn(lowerOut.path()), (std::vector<std::string>{"names.txt", "short.txt"}));
  // With --long-names a pattern is matched against the long name, blanks included and without
  // regard to case. The next call shows that the DOS name still matches too, and that the listing
  // then prints both.
  ProcessResult byLongName = unpack({"-p", "--long-names", sfx, "long file*"});
  EXPECT_EQ(byLongName.standardOutput, "first");
  ProcessResult listed = unpack({"-l", "--long-names", sfx, "LONGFI*"});
  EXPECT_NE(listed.standardOutput.find("  LONGFI~1.TEX  Long File Name.text\n"), std::string::npos)
      << listed.standardOutput;
}

// ---- existing files ----

struct ExistingCase {
  std::vector<std::string> options;
  int exitCode;
  bool replaced;
  // Compared just for the cases that keep the file. A replaced file has its "extracted" line
  // instead, which the test does not look at.
  std::string message;
};

TEST(Unpack, ExistingFilesAreReplacedKeptOrAskedAbout) {
  const ExistingCase CASES[] = {
      {{"-o"}, 0, true, ""},
      {{"--overwrite"}, 0, true, ""},
      {{"-n"}, 0, false, "meldix-unpack: A.TXT: OUT/A.TXT exists; kept\n"},
      // Asked, but the input ends at once: kept, said, and a failure.
      {{},
       1,
       false,
       "meldix-unpack: OUT/A.TXT: exists; replace it? [y]es, [n]o, [A]ll, [N]one, [r]ename: \n"
       "meldix-unpack: A.TXT: OUT/A.TXT exists; kept (no answer: -o replaces, -n keeps)\n"},
  };
  TemporaryDirectory directory;
  std::string sfx = directory.file("E.EXE");
  writeBytes(sfx, selfExtractingFile(storedArchive({{"A.TXT", "new"}}), "E.EXE"));
  for (const ExistingCase& existing : CASES) {
    std::string out = directory.file("OUT");
    // Each case starts from a new folder with the old file in it, since an earlier case may have
    // replaced it.
    fs::remove_all(out);
    fs::create_directory(out);
    writeFile(out + "/A.TXT", "old");
    std::vector<std::string> words = existing.options;
    words.insert(words.end(), {"-d", "OUT", "E.EXE"});
    ProcessResult run = unpack(words, "", directory.path());
    std::string shown = existing.options.empty() ? "(none)" : existing.options[0];
    EXPECT_EQ(run.exitCode, existing.exitCode) << shown << run.standardError;
    EXPECT_EQ(readFile(out + "/A.TXT"), existing.replaced ? "new" : "old") << shown;
    if (!existing.replaced) {
      EXPECT_EQ(run.standardError, existing.message) << shown;
    }
    // The folder must hold the one file whatever was decided, so a temporary file left behind
    // fails the test too.
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"A.TXT"}) << shown;
  }
  // Replacing and keeping contradict each other, so the pair is a usage error and neither wins.
  EXPECT_EQ(unpack({"-o", "-n", sfx}).exitCode, 2);
}

TEST(Unpack, ReplacingNeverWritesThroughALink) {
  TemporaryDirectory directory;
  std::string sfx = directory.file("E.EXE");
  writeBytes(sfx, selfExtractingFile(storedArchive({{"SOFT.TXT", "new soft"}, {"HARD.TXT", "new hard"}}), "E.EXE"));
  std::string out = directory.file("out");
  fs::create_directory(out);
  writeFile(directory.file("target"), "kept");
  // Both names lead to the same file, one by a symbolic and one by a hard link. Opening either and
  // writing into it would change target. The tool has to put a new file under the name, which
  // leaves target with its old text.
  fs::create_symlink(directory.file("target"), out + "/SOFT.TXT");
  fs::create_hard_link(directory.file("target"), out + "/HARD.TXT");
  ProcessResult run = unpack({"-q", "-o", "-d", out, sfx});
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(readFile(directory.file("target")), "kept");
  EXPECT_FALSE(fs::is_symlink(out + "/SOFT.TXT"));
  EXPECT_EQ(readFile(out + "/SOFT.TXT"), "new soft");
  EXPECT_EQ(readFile(out + "/HARD.TXT"), "new hard");
  // A folder in the member's place is kept, and the member fails.
  fs::remove(out + "/SOFT.TXT");
  // -o replaces files, not folders: an empty folder under the member's name stays, and the member
  // counts as failed.
  fs::create_directory(out + "/SOFT.TXT");
  ProcessResult folder = unpack({"-q", "-o", "-d", out, sfx, "soft.txt"});
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_EQ(folder.standardError, "meldix-unpack: SOFT.TXT: a folder of that name is in the way; not extracted\n");
  EXPECT_TRUE(fs::is_directory(out + "/SOFT.TXT"));
}

// ---- members that fail leave no file under their names ----

TEST(Unpack, ACrcFailureLeavesNothingUnlessKeepBroken) {
  TemporaryDirectory directory;
  Bytes data = bytesOf("damaged data");
  Bytes archive = ArchiveBuilder()
                      .member(memberRecord(2, "BAD.DAT", data, bytesOf("the original")), data)
                      .stored("GOOD.TXT", bytesOf("good"))
                      .end()
                      .bytes();
  std::string sfx = directory.file("C.EXE");
  writeBytes(sfx, selfExtractingFile(archive, "C.EXE"));
  std::string out = directory.file("out");
  ProcessResult run = unpack({"-q", "-d", out, sfx});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.standardError,
            "meldix-unpack: BAD.DAT: file CRC does not match: damaged, or the password is missing or wrong; nothing "
            "kept\n");
  EXPECT_EQ(namesIn(out), std::vector<std::string>{"GOOD.TXT"});
  // GOOD.TXT is still there from the first run, so -o is needed here or the tool would ask about
  // it. Keeping the broken data does not turn the failure into a success: the exit code remains 1.
  ProcessResult kept = unpack({"-q", "--keep-broken", "-o", "-d", out, sfx});
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_NE(kept.standardError.find("; its data kept as " + out + "/BAD.DAT (--keep-broken)\n"), std::string::npos)
      << kept.standardError;
  EXPECT_EQ(readFile(out + "/BAD.DAT"), "damaged data");
}

TEST(Unpack, UnsafeNamesAreRefusedByTheStubsRules) {
  TemporaryDirectory directory;
  // Three names are refused, each by its own rule: a device name counts even with an extension,
  // U.EXE is the name this file was built with, and A..B has two dots. OK.TXT comes last to show
  // that a refusal does not end the run.
  Bytes archive = storedArchive({{"CON.TXT", "device"}, {"U.EXE", "self"}, {"A..B", "dots"}, {"OK.TXT", "fine"}});
  std::string sfx = directory.file("U.EXE");
  writeBytes(sfx, selfExtractingFile(archive, "U.EXE"));
  std::string out = directory.file("out");
  ProcessResult run = unpack({"-q", "-d", out, sfx});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(namesIn(out), std::vector<std::string>{"OK.TXT"});
  for (const char* line : {"meldix-unpack: CON.TXT: not extracted: its name is that of a DOS device\n",
                           "meldix-unpack: A..B: not extracted: its name holds more than one dot, which DOS "
                           "refuses\n"}) {
    EXPECT_NE(run.standardError.find(line), std::string::npos) << run.standardError;
  }
  EXPECT_NE(run.standardError.find("meldix-unpack: U.EXE: not extracted: its name is the file's self-name"),
            std::string::npos)
      << run.standardError;
}

struct DamageCase {
  const char* what;
  Bytes archive;
  std::string error;        // a piece of standard error
  std::string testedError;  // with -t, where the member's own line says it instead; else as error
};

// Where a member fails, -t says what the damage does in the member's one
// line; the list says it as damage.
TEST(Unpack, DamageTheListerReportsIsSaidToo) {
  Bytes noEnd = storedArchive({{"A.TXT", "text"}});
  // The last two bytes are the end marker. Without them the member is complete, and the archive
  // just stops.
  noEnd.resize(noEnd.size() - 2);
  Bytes cut = storedArchive({{"A.TXT", "text"}});
  // Six bytes are the two of the end marker and the four of "text", so the member's header
  // promises data that the file no longer holds.
  cut.resize(cut.size() - 6);
  const DamageCase CASES[] = {
      {"no end marker", noEnd, ": damage at offset ", ""},
      {"no end marker", noEnd, "end marker missing", ""},
      {"data past the end", cut, "bytes past the end of the file",
       ": A.TXT: the file is cut short inside this member: file CRC does not match\n"},
      {"no member", ArchiveBuilder().end().bytes(), ": the archive holds no member\n", ""},
  };
  TemporaryDirectory directory;
  std::string sfx = directory.file("D.EXE");
  for (const DamageCase& damage : CASES) {
    writeBytes(sfx, selfExtractingFile(damage.archive, "D.EXE"));
    for (const char* mode : {"-tq", "-lq"}) {
      // True for one combination, -tq on the file cut inside its member. The member's own line
      // then says what happened, and a line that names the file must not repeat it. The same file
      // under -lq, and the other damage in both modes, must be reported with the file's name.
      const bool tested = std::string(mode) == "-tq" && !damage.testedError.empty();
      ProcessResult run = unpack({mode, sfx});
      EXPECT_EQ(run.exitCode, 1) << damage.what << mode;
      EXPECT_EQ(run.standardError.find("meldix-unpack: " + sfx) != std::string::npos, !tested)
          << damage.what << run.standardError;
      EXPECT_NE(run.standardError.find(tested ? damage.testedError : damage.error), std::string::npos)
          << damage.what << run.standardError;
    }
  }
}

// The stub of a file whose self-test fails extracts nothing under DOS: the
// members are still extracted, and the file is reported as damaged.
TEST(Unpack, SaysWhenTheStubFailsItsSelfTest) {
  TemporaryDirectory directory;
  Bytes file = selfExtractingFile(storedArchive({{"A.TXT", "abc"}}), "KIT.EXE");
  // Flips one bit in the stub, ten bytes past its self-name field. The archive is untouched, so
  // its members still pass their CRCs. XOR changes the byte whatever it was, which writing a fixed
  // value might not.
  file[testStub().selfNameOffset + SELF_NAME_FIELD_SIZE + 10] ^= 0x40;
  writeBytes(directory.file("KIT.EXE"), file);
  ProcessResult listed = runProcess({buildPath("meldix-list"), directory.file("KIT.EXE")});
  if (listed.standardOutput.find("  self-test     fails (computes ") == std::string::npos)
    GTEST_SKIP() << "this build's stub carries no check word (the placeholder stub)";
  ProcessResult run = unpack({"-q", "-d", directory.file("out"), directory.file("KIT.EXE")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.standardError.find(": the stub fails its damage self-test (it computes "), std::string::npos)
      << run.standardError;
  EXPECT_EQ(readFile(directory.file("out/A.TXT")), "abc");
}

TEST(Unpack, AFullFileSystemLeavesNoPartialFile) {
  TemporaryDirectory directory;
  std::string big = textOf(sampleBinary(300000, 7));
  writeBytes(directory.file("F.EXE"),
             selfExtractingFile(storedArchive({{"SMALL.TXT", "small"}, {"BIG.DAT", big}}), "F.EXE"));
  // ulimit -f counts blocks of 512 or 1,024 bytes, as the shell has it: the
  // big member cannot fit either way.
  ProcessResult run = shell("ulimit -f 100; exec " + tool("meldix-unpack") + " -q -d out F.EXE", directory.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.standardError.find("meldix-unpack: BIG.DAT: cannot write "), std::string::npos) << run.standardError;
  EXPECT_NE(run.standardError.find("File too large; nothing kept\n"), std::string::npos) << run.standardError;
  EXPECT_EQ(namesIn(directory.file("out")), std::vector<std::string>{"SMALL.TXT"});
  ProcessResult kept =
      shell("ulimit -f 100; exec " + tool("meldix-unpack") + " -q --keep-broken -d kept F.EXE", directory.path());
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_NE(kept.standardError.find("; what was written kept as kept/BIG.DAT (--keep-broken)\n"), std::string::npos)
      << kept.standardError;
  std::string rescued = readFile(directory.file("kept/BIG.DAT"));
  // What is kept must be a true beginning of the member: some data, fewer than the 300,000 bytes,
  // and equal to the original as far as they go.
  EXPECT_TRUE(!rescued.empty() && rescued.size() < big.size() && big.compare(0, rescued.size(), rescued) == 0);
}

// Stops the child while a member's temporary file stands in the folder:
// false when the member was finished before that could be done (the child
// may then be reaped already).
bool stopInTheMiddleOfAMember(pid_t child, const std::string& folder) {
  // A temporary file is known by its name's start, ".meldix-". If the tool names them otherwise,
  // this never finds one, and the tests that use it skip instead of failing.
  auto temporaryThere = [&] {
    for (const std::string& name : namesIn(folder)) {
      if (name.rfind(".meldix-", 0) == 0) return true;
    }
    return false;
  };
  // Looks again without a pause, because a sleep could miss the short time the file exists. The
  // count bounds the wait.
  for (int attempt = 0; attempt < 100000; ++attempt) {
    if (!temporaryThere()) continue;
    // The stop takes effect a little after the call, so waitpid must confirm it before the folder
    // is looked at again. If the child ended instead, this waitpid reaps it, and the caller's own
    // waitpid fails and leaves its status at 0.
    kill(child, SIGSTOP);
    int status = 0;
    // Once it has stopped (it may have ended first): is the member still unfinished?
    if (waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) return false;
    // The member may have been finished between the first look and the stop. With the child
    // standing still this second look holds, and true means that it is still stopped: the caller
    // has to send SIGCONT. Otherwise it is let go and the search continues.
    if (temporaryThere()) return true;
    kill(child, SIGCONT);
  }
  return false;
}

// A signal in the middle of a member: the process is stopped while the
// member's temporary file exists, signalled, and let go.
TEST(Unpack, SignalsInTheMiddleOfAMemberRemoveItsTemporaryFile) {
  TemporaryDirectory directory;
  std::string sfx = directory.file("S.EXE");
  // 64 MiB take long enough to write that the temporary file can be met while it stands.
  writeBytes(sfx, selfExtractingFile(storedArchive({{"HUGE.DAT", std::string(size_t{64} << 20, 'x')}}), "S.EXE"));
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    std::string out = directory.file("out" + std::to_string(signalNumber));
    fs::create_directory(out);
    pid_t child = fork();
    if (child == 0) {
      execl(buildPath("meldix-unpack").c_str(), "meldix-unpack", "-q", "-d", out.c_str(), sfx.c_str(), nullptr);
      // Reached when execl fails. _exit, unlike exit, leaves out the exit handlers and buffered
      // output that the child copied from the test program.
      _exit(127);
    }
    bool caught = stopInTheMiddleOfAMember(child, out);
    if (caught) {
      // The order matters: a signal sent to a stopped process waits, so it is already pending when
      // SIGCONT lets the process run. The other way round, the member could be finished before the
      // signal arrives.
      kill(child, signalNumber);
      kill(child, SIGCONT);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The run got through before the signal could act. The member must then be there whole under
    // its own name, with nothing beside it. The skip ends the test, so the remaining signals are
    // not tried.
    if (!caught || !WIFSIGNALED(status)) {
      EXPECT_EQ(namesIn(out), std::vector<std::string>{"HUGE.DAT"});
      GTEST_SKIP() << "the member was extracted before the signal could reach it";
    }
    // The tool has to die of the signal itself after its cleanup, not exit with a code, so that
    // whoever started it can see why it ended.
    EXPECT_EQ(WTERMSIG(status), signalNumber);
    EXPECT_TRUE(namesIn(out).empty()) << strsignal(signalNumber);
  }
}

// The input is read in place: cut short by another program in the middle of
// a member, it ends the tool with a line, and no file is left behind.
TEST(Unpack, AnInputCutShortWhileReadEndsTheToolCleanly) {
  TemporaryDirectory directory;
  std::string sfx = directory.file("S.EXE");
  writeBytes(sfx, selfExtractingFile(storedArchive({{"HUGE.DAT", std::string(size_t{64} << 20, 'y')}}), "S.EXE"));
  std::string out = directory.file("out");
  fs::create_directory(out);
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(errors[1], 2);
    execl(buildPath("meldix-unpack").c_str(), "meldix-unpack", "-q", "-d", out.c_str(), sfx.c_str(), nullptr);
    _exit(127);
  }
  // The parent's copy of the write end must go, or the read loop below would never see the end of
  // the pipe. The child's copies close when it ends. Reading after waitpid works because the
  // expected output is one short line, which the pipe can hold.
  close(errors[1]);
  bool caught = stopInTheMiddleOfAMember(child, out);
  if (caught) {
    // Cuts the file while the child is stopped, so the child finds it shorter as soon as it goes
    // on. All but the first hundred bytes of the archive are gone, far less than the member's 64
    // MiB.
    fs::resize_file(sfx, testStub().fileSize + 100);
    kill(child, SIGCONT);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::string error;
  char block[4096];
  for (ssize_t got; (got = read(errors[0], block, sizeof block)) > 0;) error.append(block, static_cast<size_t>(got));
  close(errors[0]);
  // Placed after the child is reaped and the pipe is closed, so that skipping leaves neither
  // behind.
  if (!caught) GTEST_SKIP() << "the member was extracted before the file could be cut";
  // A process killed by a signal fails here: the tool must notice the loss and end by itself, with
  // code 1 and its one line.
  ASSERT_TRUE(WIFEXITED(status)) << error;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(error, "meldix-unpack: the input file was cut short while it was read\n");
  EXPECT_TRUE(namesIn(out).empty());
}

// ---- usage and unreadable files ----

struct UsageCase {
  std::vector<std::string> words;
  int exitCode;
  std::string error;  // a piece of standard error
};

TEST(Unpack, UsageErrorsAndUnreadableFilesExitWithTwo) {
  TemporaryDirectory directory;
  writeFile(directory.file("TEXT.TXT"), "no archive here");
  writeFile(directory.file("HUGE.EXE"), "");
  // 2 to the power of 32 is 4,294,967,296 bytes, one more than the largest size accepted, so this
  // is the smallest file that must be refused.
  fs::resize_file(directory.file("HUGE.EXE"), uintmax_t{1} << 32);  // sparse: nothing is written
  writeBytes(directory.file("K.EXE"), selfExtractingFile(storedArchive({{"A.TXT", "a"}}), "K.EXE"));
  // Code 2 means that the command or the file could not be used at all, while 1 is left for
  // members that fail. The last case succeeds, which shows that the errors with K.EXE come from
  // the options and not from the file.
  const UsageCase CASES[] = {
      {{}, 2, "meldix-unpack: no FILE given\nTry 'meldix-unpack --help' for more information.\n"},
      {{"--frobnicate", "K.EXE"}, 2, "unknown option '--frobnicate'"},
      {{"-d"}, 2, "option '-d' needs an argument"},
      {{"-l", "-t", "K.EXE"}, 2, "give one of -l, -t and -p"},
      {{"-p", "--list", "K.EXE"}, 2, "give one of -l, -t and -p"},
      {{"MISSING.EXE"}, 2, "meldix-unpack: cannot open MISSING.EXE: No such file or directory\n"},
      {{"."}, 2, "meldix-unpack: . is a directory, not a file\n"},
      {{"/dev/zero"}, 2, "meldix-unpack: /dev/zero is a device, not a file\n"},
      {{"TEXT.TXT"}, 2, "meldix-unpack: TEXT.TXT: neither a self-extracting file nor an archive\n"},
      {{"HUGE.EXE"}, 2, "meldix-unpack: HUGE.EXE is larger than a self-extracting file can be (4 GiB less one byte)\n"},
      {{"-t", "K.EXE"}, 0, ""},
  };
  for (const UsageCase& usage : CASES) {
    ProcessResult run = unpack(usage.words, "", directory.path());
    std::string shown = usage.words.empty() ? "(nothing)" : usage.words[0];
    EXPECT_EQ(run.exitCode, usage.exitCode) << shown << ": " << run.standardError;
    EXPECT_NE(run.standardError.find(usage.error), std::string::npos) << shown << ": " << run.standardError;
  }
  ProcessResult help = unpack({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // rfind with position 0 looks at the start of the text alone, so this checks that the help
  // begins with the usage line.
  EXPECT_EQ(help.standardOutput.rfind("Usage: meldix-unpack [OPTION]... FILE [NAME]...\n", 0), 0u);
  ProcessResult version = unpack({"--version"});
  EXPECT_EQ(version.standardOutput.rfind("meldix-unpack (MELDIX) " MELDIX_VERSION "\n", 0), 0u);
}

// ---- in a terminal ----

TEST(Unpack, AsksOnATerminalYesNoAllNone) {
  if (!Terminal::available()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
  TemporaryDirectory directory;
  writeBytes(
      directory.file("Q.EXE"),
      selfExtractingFile(
          storedArchive(
              {{"A.TXT", "new a"}, {"B.TXT", "new b"}, {"C.TXT", "new c"}, {"D.TXT", "new d"}, {"E.TXT", "new e"}}),
          "Q.EXE"));
  fs::create_directory(directory.file("out"));
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"})
    writeFile(directory.file(std::string("out/") + name).c_str(), "old");
  Terminal terminal(directory.path());
  // The typed command appears on the screen as well, but with "exit=$?" unexpanded. Waiting for
  // "exit=0" can therefore match the printed result and not the command.
  terminal.type(tool("meldix-unpack") + " -q -d out Q.EXE; echo \"exit=$?\"");
  terminal.enter();
  const std::string question = ": exists; replace it? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  ASSERT_TRUE(terminal.waitFor("out/A.TXT" + question)) << terminal.output();
  terminal.type("y");
  terminal.enter();
  ASSERT_TRUE(terminal.waitFor("out/B.TXT" + question)) << terminal.output();
  terminal.type("n");
  terminal.enter();
  ASSERT_TRUE(terminal.waitFor("out/C.TXT" + question)) << terminal.output();
  terminal.type("maybe");
  terminal.enter();
  // The question about C.TXT is already in the output from the first time. Waiting for it right
  // after the typed "maybe" makes sure that it was asked again.
  ASSERT_TRUE(terminal.waitFor("maybe\r\nmeldix-unpack: out/C.TXT" + question)) << terminal.output();
  // The capital letter answers for this member and those after it: C, D and E are replaced with no
  // further question, and the exit code is 0.
  terminal.type("A");
  terminal.enter();
  ASSERT_TRUE(terminal.waitFor("exit=0")) << terminal.output();
  EXPECT_EQ(readFile(directory.file("out/A.TXT")), "new a");
  EXPECT_EQ(readFile(directory.file("out/B.TXT")), "old");
  for (const char* name : {"C.TXT", "D.TXT", "E.TXT"})
    EXPECT_EQ(readFile(directory.file(std::string("out/") + name)), std::string("new ") + char(std::tolower(name[0])));
  // [N]one keeps this one and every later one without asking again.
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"})
    writeFile(directory.file(std::string("out/") + name).c_str(), "old");
  // The output of the first run is still in the terminal's record, so this run gets a word of its
  // own, "second", to wait for and to search from.
  terminal.type(tool("meldix-unpack") + " -q -d out Q.EXE; echo \"second=$?\"");
  terminal.enter();
  ASSERT_TRUE(terminal.waitFor("second=$?\"\r\nmeldix-unpack: out/A.TXT" + question)) << terminal.output();
  terminal.type("N");
  terminal.enter();
  ASSERT_TRUE(terminal.waitFor("second=0")) << terminal.output();
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"})
    EXPECT_EQ(readFile(directory.file(std::string("out/") + name)), "old");
  // The first run did ask about B.TXT, so the search must start at the second command. After "N"
  // no question about B.TXT may follow there.
  std::string second = terminal.output().substr(terminal.output().find("second=$?"));
  EXPECT_EQ(second.find("out/B.TXT" + question), std::string::npos) << second;
}

TEST(Unpack, ShowsAProgressLineOnATerminalForALargeFile) {
  if (!Terminal::available()) GTEST_SKIP() << "tmux is not installed (scripts/setup installs it)";
  TemporaryDirectory directory;
  std::string big = textOf(sampleText(size_t{6} << 20, 4));
  writeBytes(directory.file("P.EXE"), selfExtractingFile(storedArchive({{"BIG.TXT", big}}), "P.EXE"));
  writeBytes(directory.file("SMALL.EXE"), selfExtractingFile(storedArchive({{"S.TXT", "small"}}), "SMALL.EXE"));
  Terminal terminal(directory.path());
  // Three runs in one go: a large file extracted, the same file tested, and a small one tested.
  // The exit code shown is that of the last run alone; the first two are judged by what they
  // print.
  terminal.type(tool("meldix-unpack") + " -d out P.EXE; " + tool("meldix-unpack") + " -t P.EXE; " +
                tool("meldix-unpack") + " -t SMALL.EXE; echo done=$?");
  terminal.enter();
  ASSERT_TRUE(terminal.waitFor("done=0")) << terminal.output();
  std::string output = terminal.output();
  // The line is drawn in place: CR, the line, erase to its end; and cleared
  // before the next message.
  EXPECT_NE(output.find("\rmeldix-unpack: "), std::string::npos) << output;
  EXPECT_NE(output.find("% BIG.TXT\033[K"), std::string::npos) << output;
  EXPECT_NE(output.find("\r\033[Kmeldix-unpack: BIG.TXT: extracted\r\n"), std::string::npos) << output;
  // The text between the two messages belongs to the end of the first run and to the second. A
  // progress line found there, cleared again at once, shows that -t draws one too and removes it
  // before its verdict.
  size_t extracted = output.find("BIG.TXT: extracted");
  size_t tested = output.find("okay     BIG.TXT");
  ASSERT_NE(tested, std::string::npos) << output;
  EXPECT_NE(output.substr(extracted, tested - extracted).find("% BIG.TXT\033[K\r\033[K"), std::string::npos) << output;
  // The small member is done without a progress line: no percentage may appear before its name.
  EXPECT_EQ(output.find("% S.TXT"), std::string::npos) << output;
  EXPECT_EQ(readFile(directory.file("out/BIG.TXT")), big);
}

}  // namespace
