// meldix-pack on real folders: what it packs, what it refuses, and that the
// files it makes list, verify and extract with the other built programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "tests/support/AwkwardNames.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tools/common/ToolSupport.h"

namespace {

const std::string NUL(1, '\0');
// Follows the refusals that -8 could have avoided; the tests of bad names, of colliding names and
// of -8 itself look for it.
const std::string DOS_NAMES_NOTE = "meldix-pack: -8 (--dos-names) gives such files unique DOS 8.3 names\n";

// 2001-02-03 04:05:06 local time, an even second so that the DOS time keeps it.
time_t fixedTime() { return localTime(2001, 2, 3, 4, 5, 6); }

// Sets access and modification time to the same whole second. A failing ASSERT leaves just this
// helper: the failure is recorded, but the calling test goes on.
void writeDated(const std::string& path, const Bytes& bytes, time_t when = fixedTime()) {
  writeFile(path, textOf(bytes));
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// Adds no -q, because many tests below read the report on standard output or the progress lines on
// standard error.
ProcessResult pack(const std::vector<std::string>& words, const std::string& directory = "") {
  std::vector<std::string> arguments = {buildPath("meldix-pack"), testCpuOption()};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return runProcess(arguments, "", directory);
}

ProcessResult list(const std::vector<std::string>& words) {
  std::vector<std::string> arguments = {buildPath("meldix-list")};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return runProcess(arguments);
}

// A directory iterator gives entries in no fixed order, so they are sorted by byte value, upper
// case before lower: KIT.EXE comes before in. Subfolders and dot files are listed too, which is
// how a leftover temporary file shows up.
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The member names in listing order, from meldix-list --json.
std::vector<std::string> memberNames(const std::string& sfx) {
  ProcessResult result = list({"--json", sfx});
  std::vector<std::string> names;
  // The key ends with the quote that opens the value. From "name": "A.TXT" the text between that
  // quote and the next is taken, A.TXT. A name with a quote in it would be cut short, but DOS
  // names cannot hold one.
  const std::string key = "\"name\": \"";
  for (size_t at = result.standardOutput.find(key); at != std::string::npos;
       at = result.standardOutput.find(key, at + 1)) {
    size_t start = at + key.size();
    names.push_back(result.standardOutput.substr(start, result.standardOutput.find('"', start) - start));
  }
  return names;
}

// A folder of assorted files: text, binary data that crosses 64 KB, long
// runs, the 0x90 mark byte, an empty file, a lower-case name, and a
// subdirectory that --flat passes over.
std::map<std::string, Bytes> assortedFolder(const TemporaryDirectory& directory) {
  // The map is returned under the host names, so a caller that looks for small.doc among extracted
  // files has to ask for SMALL.DOC.
  std::map<std::string, Bytes> files = {
      {"README.TXT", sampleText(5000)},
      {"DATA.BIN", sampleBinary(70000)},
      {"RUNS.DAT", Bytes(100000, 'A')},
      {"MARKS.DAT", Bytes(300, 0x90)},
      {"EMPTY", Bytes()},
      {"small.doc", bytesOf("lower-case host name\r\n")},
  };
  std::filesystem::create_directory(directory.file("in"));
  std::filesystem::create_directory(directory.file("in/SUB"));
  writeFile(directory.file("in/SUB/INNER.TXT"), "not packed");
  for (const auto& [name, bytes] : files) writeDated(directory.file("in/" + name), bytes);
  return files;
}

// Takes one folder through the whole set of programs: pack, list and verify, extract, then unwrap
// the archive and wrap it again. Each step works on the KIT.EXE of the first, so a failure to pack
// ends the test at once.
TEST(Packer, FolderOfAssortedFilesListsVerifiesExtractsAndRewraps) {
  TemporaryDirectory directory;
  std::map<std::string, Bytes> files = assortedFolder(directory);
  // With --flat the subfolder is named in a message and left out, which is no error: the exit code
  // stays 0.
  ProcessResult packed = pack({"--flat", directory.file("KIT.EXE"), directory.file("in")});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  EXPECT_NE(packed.standardError.find("passing over " + directory.file("in/SUB") + ": --flat packs no folders"),
            std::string::npos)
      << packed.standardError;
  for (const char* name : {"README.TXT", "DATA.BIN", "RUNS.DAT", "MARKS.DAT", "EMPTY", "SMALL.DOC"}) {
    EXPECT_NE(packed.standardOutput.find(std::string(name) + " "), std::string::npos) << name << "\n"
                                                                                      << packed.standardOutput;
  }
  EXPECT_NE(packed.standardOutput.find("tested, every member okay"), std::string::npos);
  // Sorted by member name, not in the order of the table above; small.doc appears in upper case.
  EXPECT_EQ(memberNames(directory.file("KIT.EXE")),
            (std::vector<std::string>{"DATA.BIN", "EMPTY", "MARKS.DAT", "README.TXT", "RUNS.DAT", "SMALL.DOC"}));

  ProcessResult verified = list({"--verify", directory.file("KIT.EXE")});
  EXPECT_EQ(verified.exitCode, 0) << verified.standardOutput;
  EXPECT_NE(verified.standardOutput.find("6 members"), std::string::npos);
  EXPECT_NE(verified.standardOutput.find("; 0 failures"), std::string::npos) << verified.standardOutput;
  EXPECT_EQ(verified.standardOutput.find("FAILED"), std::string::npos) << verified.standardOutput;
  EXPECT_NE(verified.standardOutput.find("2001-02-03 04:05:06"), std::string::npos) << verified.standardOutput;

  std::filesystem::create_directory(directory.file("out"));
  ProcessResult extracted = runProcess({buildPath("meldix"), directory.file("KIT.EXE")}, "", directory.file("out"));
  EXPECT_EQ(extracted.exitCode, 0) << extracted.standardOutput;
  EXPECT_EQ(entriesOf(directory.file("out")),
            (std::vector<std::string>{"DATA.BIN", "EMPTY", "MARKS.DAT", "README.TXT", "RUNS.DAT", "SMALL.DOC"}));
  // Contents and dates are compared with what was written at the start, not with what the lister
  // says, so an error shared by packer and lister would still show.
  for (const auto& [name, bytes] : files) {
    std::string dosName = name == "small.doc" ? "SMALL.DOC" : name;
    EXPECT_EQ(readFile(directory.file("out/" + dosName)), textOf(bytes)) << name;
    struct stat status;
    ASSERT_EQ(stat(directory.file("out/" + dosName).c_str(), &status), 0);
    // Holds to the second because fixedTime() is even; an odd second would be lost in the DOS
    // time.
    EXPECT_EQ(status.st_mtime, fixedTime()) << name;
  }

  // The archive is taken out of its program and wrapped anew by meldix-sfx. Equal bytes mean that
  // both tools put the same program around the same archive.
  ProcessResult unwrapped = list({"--extract-archive", directory.file("KIT.EXE"), directory.file("kit.arc")});
  ASSERT_EQ(unwrapped.exitCode, 0) << unwrapped.standardError;
  std::filesystem::create_directory(directory.file("again"));
  ProcessResult rewrapped = runProcess(
      {buildPath("meldix-sfx"), testCpuOption(), directory.file("again/KIT.EXE"), directory.file("kit.arc")});
  ASSERT_EQ(rewrapped.exitCode, 0) << rewrapped.standardError;
  EXPECT_EQ(readFile(directory.file("again/KIT.EXE")), readFile(directory.file("KIT.EXE")));
}

TEST(Packer, SameFilesGiveTheSameBytes) {
  TemporaryDirectory directory;
  assortedFolder(directory);
  std::filesystem::create_directory(directory.file("first"));
  std::filesystem::create_directory(directory.file("second"));
  // The folder is written once and packed twice, so the dates of the files are equal in both runs
  // and a difference can come only from the packer itself.
  ASSERT_EQ(pack({directory.file("first/KIT.EXE"), directory.file("in")}).exitCode, 0);
  sleep(2);  // a DOS time step: a time taken from the clock would show
  ASSERT_EQ(pack({directory.file("second/KIT.EXE"), directory.file("in")}).exitCode, 0);
  EXPECT_EQ(readFile(directory.file("first/KIT.EXE")), readFile(directory.file("second/KIT.EXE")));
}

// Arguments keep their order, and a folder's files are sorted at the place where the folder was
// named. The lower-case a.txt comes first in it, so the sort goes by the upper-cased name: by
// bytes it would follow B.TXT and C.TXT.
TEST(Packer, NamedFilesComeInArgumentOrderAndDirectoriesSorted) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.file("dir"));
  for (const char* name : {"dir/C.TXT", "dir/a.txt", "dir/B.TXT", "Z.TXT", "Y.TXT"})
    writeDated(directory.file(name), bytesOf(name));
  ProcessResult result =
      pack({directory.file("KIT.EXE"), directory.file("Z.TXT"), directory.file("dir"), directory.file("Y.TXT")});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(memberNames(directory.file("KIT.EXE")),
            (std::vector<std::string>{"Z.TXT", "A.TXT", "B.TXT", "C.TXT", "Y.TXT"}));
}

struct RefusedName {
  const char* hostName;
  const char* reason;  // what follows the quoted path
};

TEST(Packer, RefusesNamesDosCannotHoldAndWritesNothing) {
  // A device name is refused in either case and with an extension too, so con.txt counts as CON.
  // For a character that is not allowed, the first one is reported: the last row holds the two
  // bytes C3 A9, and C3 is named.
  const RefusedName CASES[] = {
      {"CON", "is the name of a DOS device"},
      {"con.txt", "is the name of a DOS device"},
      {"PRN.DOC", "is the name of a DOS device"},
      {"aux", "is the name of a DOS device"},
      {"NUL.X", "is the name of a DOS device"},
      {"COM1", "is the name of a DOS device"},
      {"com4.dat", "is the name of a DOS device"},
      {"LPT1", "is the name of a DOS device"},
      {"Lpt3.txt", "is the name of a DOS device"},
      {"CLOCK$", "is the name of a DOS device"},
      {"clock$.sys", "is the name of a DOS device"},
      {"TOOLONGNAME.TXT", "does not fit the DOS 8.3 form (at most 8 characters, a dot, at most 3)"},
      {"A.TEXT", "does not fit the DOS 8.3 form (at most 8 characters, a dot, at most 3)"},
      {"A.B.C", "does not fit the DOS 8.3 form (at most 8 characters, a dot, at most 3)"},
      {"TRAILING.", "does not fit the DOS 8.3 form (at most 8 characters, a dot, at most 3)"},
      {".PROFILE", "has no name part before the dot"},
      {"A+B.TXT", "holds '+', a character that DOS does not allow in file names"},
      {"A,B", "holds ',', a character that DOS does not allow in file names"},
      {"Q?.TXT", "holds '?', a character that DOS does not allow in file names"},
      {"STAR*", "holds '*', a character that DOS does not allow in file names"},
      {"A[1].TXT", "holds '[', a character that DOS does not allow in file names"},
      {"SEMI;", "holds ';', a character that DOS does not allow in file names"},
      {"A=B", "holds '=', a character that DOS does not allow in file names"},
      {"PIPE|", "holds '|', a character that DOS does not allow in file names"},
      {"QUOTE\"", "holds '\"', a character that DOS does not allow in file names"},
      {"BLANK X", "holds \\x20, a character that DOS does not allow in file names"},
      {"TAB\tX", "holds \\x09, a character that DOS does not allow in file names"},
      {"caf\xC3\xA9", "holds \\xC3, a character that DOS does not allow in file names"},
  };
  // A new folder for each row, so that each run meets exactly one bad name and the count in the
  // last message is 1.
  for (const RefusedName& refused : CASES) {
    TemporaryDirectory directory;
    std::filesystem::create_directory(directory.file("in"));
    // A name that is fine stands beside the bad one: a single problem must stop the whole run, not
    // just leave out that file.
    writeFile(directory.file("in/GOOD.TXT"), "good");
    writeFile(directory.file("in/") + refused.hostName, "refused");
    // An output from before must survive a refused run byte for byte.
    writeFile(directory.file("KIT.EXE"), "an older file");
    ProcessResult result = pack({directory.file("KIT.EXE"), directory.file("in")});
    EXPECT_EQ(result.exitCode, 1) << refused.hostName;
    // The whole of standard error is compared, so an additional message would fail as well.
    // shownText() gives the path as the packer prints it, with unprintable bytes written out.
    EXPECT_EQ(result.standardError, "meldix-pack: '" + directory.file("in/") + shownText(refused.hostName) + "' " +
                                        refused.reason + "\n" + DOS_NAMES_NOTE +
                                        "meldix-pack: 1 problem with the inputs; nothing written\n")
        << refused.hostName;
    EXPECT_EQ(result.standardOutput, "") << refused.hostName;
    EXPECT_EQ(readFile(directory.file("KIT.EXE")), "an older file") << refused.hostName;
    // Also shows that no temporary file is left beside the output.
    EXPECT_EQ(entriesOf(directory.path()), (std::vector<std::string>{"KIT.EXE", "in"})) << refused.hostName;
  }
}

// Needs a file system that tells upper from lower case, or the three writes into the folder would
// make one file.
TEST(Packer, RefusesNamesThatCollideOnceUpperCased) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.file("in"));
  writeFile(directory.file("in/readme.txt"), "one");
  writeFile(directory.file("in/README.TXT"), "two");
  writeFile(directory.file("in/ReadMe.Txt"), "three");
  writeFile(directory.file("OTHER.TXT"), "four");
  ProcessResult result =
      pack({directory.file("KIT.EXE"), directory.file("in"), directory.file("OTHER.TXT"), directory.file("OTHER.TXT")});
  EXPECT_EQ(result.exitCode, 1);
  const std::string in = directory.file("in/");
  // The first name in byte order, README.TXT, is the one that the later two are reported against:
  // three files with one member name make two problems. OTHER.TXT named twice is the third.
  EXPECT_EQ(result.standardError, "meldix-pack: '" + in + "README.TXT' and '" + in +
                                      "ReadMe.Txt' would both be the member README.TXT (DOS names are upper case)\n"
                                      "meldix-pack: '" +
                                      in + "README.TXT' and '" + in +
                                      "readme.txt' would both be the member README.TXT (DOS names are upper case)\n"
                                      "meldix-pack: '" +
                                      directory.file("OTHER.TXT") + "' and '" + directory.file("OTHER.TXT") +
                                      "' would both be the member OTHER.TXT (DOS names are upper case)\n" +
                                      DOS_NAMES_NOTE + "meldix-pack: 3 problems with the inputs; nothing written\n");
  EXPECT_FALSE(fileExists(directory.file("KIT.EXE")));
}

TEST(Packer, ExcludesByShellPatternOnTheFileName) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.file("in"));
  for (const char* name : {"A.TXT", "B.BAK", "C.BAK", "D.TXT", ".hidden", "NOTES.TMP"})
    writeFile(directory.file("in/") + name, name);
  // Both spellings of the option are used, and more than once. Without the pattern .* the file
  // .hidden would be refused, since it has no name part before the dot; here excluding comes first
  // and the run succeeds.
  ProcessResult result =
      pack({"-x", "*.BAK", "--exclude", ".*", "-x", "NOTES.???", directory.file("KIT.EXE"), directory.file("in")});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(memberNames(directory.file("KIT.EXE")), (std::vector<std::string>{"A.TXT", "D.TXT"}));
  EXPECT_NE(result.standardError.find("excluding " + directory.file("in/B.BAK")), std::string::npos);

  // When the patterns leave nothing, the result is an error with exit code 1 and not an empty
  // archive.
  ProcessResult everything = pack({"-x", "*", directory.file("NONE.EXE"), directory.file("in")});
  EXPECT_EQ(everything.exitCode, 1);
  EXPECT_NE(everything.standardError.find("meldix-pack: no files to pack; nothing written\n"), std::string::npos);
  EXPECT_FALSE(fileExists(directory.file("NONE.EXE")));
}

TEST(Packer, PasswordRoundTrip) {
  TemporaryDirectory directory;
  Bytes text = sampleText(20000, 3);
  Bytes binary = sampleBinary(9000, 4);
  writeFile(directory.file("A.TXT"), textOf(text));
  writeFile(directory.file("B.BIN"), textOf(binary));
  // '~' folds to '^' and the letters to upper case, in the stub as in the packer.
  ProcessResult packed =
      pack({"-g", "Open~Sesame", directory.file("KIT.EXE"), directory.file("A.TXT"), directory.file("B.BIN")});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;

  // The password is given in its folded form, which shows what was stored: Open~Sesame became
  // OPEN^SESAME. No password and one with a single wrong letter both have to end with exit code 2.
  ProcessResult right = list({"--verify", "--password", "OPEN^SESAME", directory.file("KIT.EXE")});
  EXPECT_EQ(right.exitCode, 0) << right.standardOutput;
  ProcessResult none = list({"--verify", directory.file("KIT.EXE")});
  EXPECT_EQ(none.exitCode, 2) << none.standardOutput;
  ProcessResult wrong = list({"--verify", "-p", "OPEN^SESAMX", directory.file("KIT.EXE")});
  EXPECT_EQ(wrong.exitCode, 2) << wrong.standardOutput;

  std::filesystem::create_directory(directory.file("out"));
  // The password follows /G without a blank. It is typed in lower case with the ~, and the
  // extracting program has to fold it to the same OPEN^SESAME.
  ProcessResult extracted =
      runProcess({buildPath("meldix"), directory.file("KIT.EXE"), "/Gopen~sesame"}, "", directory.file("out"));
  EXPECT_EQ(extracted.exitCode, 0) << extracted.standardOutput;
  EXPECT_EQ(readFile(directory.file("out/A.TXT")), textOf(text));
  EXPECT_EQ(readFile(directory.file("out/B.BIN")), textOf(binary));
}

TEST(Packer, OnlyTheFirst32PasswordCharactersCount) {
  TemporaryDirectory directory;
  writeFile(directory.file("A.TXT"), textOf(sampleText(3000)));
  // 26 letters and 6 digits make exactly 32 characters.
  const std::string first32 = "abcdefghijklmnopqrstuvwxyz012345";
  // The packer gets 39 characters and the extractor below gets 37. They differ from the 33rd on,
  // so extraction works only if both cut at 32.
  ProcessResult packed = pack({"-g", first32 + "IGNORED", directory.file("KIT.EXE"), directory.file("A.TXT")});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  // The cut is no error, but the packer has to say it and show the part that counts.
  EXPECT_NE(packed.standardError.find("only the first 32 characters of the password count, in the stub as here: '" +
                                      first32 + "'"),
            std::string::npos)
      << packed.standardError;
  std::filesystem::create_directory(directory.file("out"));
  ProcessResult extracted =
      runProcess({buildPath("meldix"), directory.file("KIT.EXE"), "/G" + first32 + "OTHER"}, "", directory.file("out"));
  EXPECT_EQ(extracted.exitCode, 0) << extracted.standardOutput;
  EXPECT_EQ(readFile(directory.file("out/A.TXT")), textOf(sampleText(3000)));
}

TEST(Packer, RefusesPasswordsADosCommandLineCannotCarry) {
  // The printable characters refused here are those the DOS command line would take for itself.
  // Where a password holds more than one bad byte, as the two of the accented letter, there is
  // still one message.
  const std::pair<const char*, const char*> CASES[] = {
      {"two words", "the password holds a blank, which ends the /G word on a DOS command line"},
      {"a>b", "the password holds '>', which COMMAND.COM takes for redirection before the program sees it"},
      {"a<b", "the password holds '<', which COMMAND.COM takes for redirection before the program sees it"},
      {"a|b", "the password holds '|', which COMMAND.COM takes for redirection before the program sees it"},
      {"caf\xC3\xA9",
       "the password holds a byte outside printable ASCII, which a DOS user cannot be sure to type the same"},
      {"tab\there",
       "the password holds a byte outside printable ASCII, which a DOS user cannot be sure to type the same"},
      {"", "the password is empty"},
  };
  for (const auto& [password, reason] : CASES) {
    TemporaryDirectory directory;
    writeFile(directory.file("A.TXT"), "data");
    ProcessResult result = pack({"-g", password, directory.file("KIT.EXE"), directory.file("A.TXT")});
    // Exit code 1, like a problem with the inputs, and not the 2 of a usage error. The check comes
    // before any output is made, so no KIT.EXE may exist.
    EXPECT_EQ(result.exitCode, 1) << password;
    EXPECT_EQ(result.standardError, std::string("meldix-pack: ") + reason + "; nothing written\n") << password;
    EXPECT_FALSE(fileExists(directory.file("KIT.EXE"))) << password;
  }
}

// In a child process: becomes meldix-pack with these words.
[[noreturn]] void execPacker(const std::vector<std::string>& words) {
  std::vector<std::string> arguments = {buildPath("meldix-pack"), testCpuOption()};
  arguments.insert(arguments.end(), words.begin(), words.end());
  // The pointers lead into the strings of `arguments`, which must stay alive and unchanged until
  // execv; the array must end with a null pointer.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only if execv fails. _exit leaves at once, without running the exit handlers or
  // flushing the buffers that the child copied from the test process.
  _exit(127);
}

// Runs meldix-pack -G on a pseudo-terminal, answering each prompt with a line.
std::string packAskingOnATerminal(const std::vector<std::string>& words, const std::vector<std::string>& answers,
                                  int& exitCode) {
  // forkpty gives the child a new terminal as its standard input, output and error, and as its
  // controlling terminal. Thus what the packer prints, and what the terminal echoes, arrives here
  // at the master end.
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    std::vector<std::string> asking = {"-G"};
    asking.insert(asking.end(), words.begin(), words.end());
    execPacker(asking);
  }
  std::string screen;
  size_t answered = 0;
  for (;;) {
    struct pollfd descriptor = {master, POLLIN, 0};
    // Twenty seconds without output end the loop, so a packer that stays silent cannot hang the
    // test.
    if (poll(&descriptor, 1, 20000) <= 0) break;
    char block[4096];
    ssize_t got = read(master, block, sizeof block);
    // On Linux the read fails, rather than giving end of file, once the child has closed the
    // terminal; both end the loop.
    if (got <= 0) break;
    screen.append(block, static_cast<size_t>(got));
    // The prompts are counted over the whole screen each time, since a read may bring half a
    // prompt or two at once. After "Password: " the count is 1 and the first answer goes out;
    // after "Password again: " it is 2 and the second follows. The capital P keeps the message
    // that the passwords differ from counting as a prompt.
    size_t prompts = 0;
    for (size_t at = screen.find("Password"); at != std::string::npos; at = screen.find("Password", at + 1)) ++prompts;
    while (answered < prompts && answered < answers.size()) {
      std::string line = answers[answered++] + "\n";
      if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    }
  }
  // Closed before the wait: the hang-up ends a packer that still sits at a prompt, which waitpid
  // would otherwise wait for without end.
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  // A packer ended by a signal gives -1, which matches none of the expected exit codes.
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return screen;
}

TEST(Packer, AsksForThePasswordWithoutEcho) {
  TemporaryDirectory directory;
  writeFile(directory.file("A.TXT"), textOf(sampleText(2000)));
  int exitCode = -1;
  std::string screen =
      packAskingOnATerminal({directory.file("KIT.EXE"), directory.file("A.TXT")}, {"hush", "hush"}, exitCode);
  EXPECT_EQ(exitCode, 0) << screen;
  EXPECT_NE(screen.find("Password: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("Password again: "), std::string::npos) << screen;
  // The terminal would send typed characters back to the master, so the answer shows up in
  // `screen` if echo was left on.
  EXPECT_EQ(screen.find("hush"), std::string::npos) << screen;
  EXPECT_EQ(list({"--verify", "--password", "hush", directory.file("KIT.EXE")}).exitCode, 0);

  // Two different answers: exit code 1, and no output file.
  screen = packAskingOnATerminal({directory.file("SLIP.EXE"), directory.file("A.TXT")}, {"hush", "hash"}, exitCode);
  EXPECT_EQ(exitCode, 1) << screen;
  EXPECT_NE(screen.find("meldix-pack: the two passwords differ"), std::string::npos) << screen;
  EXPECT_FALSE(fileExists(directory.file("SLIP.EXE")));
}

TEST(Packer, MethodOptionForcesOneMethod) {
  TemporaryDirectory directory;
  writeFile(directory.file("A.TXT"), textOf(sampleText(4000)));
  writeFile(directory.file("B.BIN"), textOf(sampleBinary(4000)));
  for (const char* method : {"1", "2", "3"}) {
    ProcessResult result =
        pack({"-m", method, directory.file("KIT.EXE"), directory.file("A.TXT"), directory.file("B.BIN")});
    ASSERT_EQ(result.exitCode, 0) << method << result.standardError;
    ProcessResult listed = list({"--json", "--verify", directory.file("KIT.EXE")});
    EXPECT_EQ(listed.exitCode, 0) << listed.standardOutput;
    // The comma belongs to the text searched for, so that method 1 does not also match a two-digit
    // number that begins with 1.
    const std::string field = std::string("\"method\": ") + method + ",";
    size_t count = 0;
    for (size_t at = listed.standardOutput.find(field); at != std::string::npos;
         at = listed.standardOutput.find(field, at + 1))
      ++count;
    // One hit for each of the two members, text and binary alike: the option holds for the whole
    // archive, not for the first file.
    EXPECT_EQ(count, 2u) << method << listed.standardOutput;
  }
  // Besides numbers that are not on the list, a letter and an empty word: 10 shows that the whole
  // word is compared and not its first digit. These are usage errors, so the exit code is 2.
  for (const char* method : {"0", "7", "10", "x", ""}) {
    ProcessResult result = pack({"-m", method, directory.file("BAD.EXE"), directory.file("A.TXT")});
    EXPECT_EQ(result.exitCode, 2) << method;
    EXPECT_EQ(result.standardError,
              std::string("meldix-pack: unknown method '") + method +
                  "' (choose 1, 2, 3, 4, 5, 6, 8 or 9)\nTry 'meldix-pack --help' for more information.\n");
    EXPECT_FALSE(fileExists(directory.file("BAD.EXE")));
  }
}

// The folder must hold exactly the input and the output afterwards, and the output must verify, so
// the older file was replaced as a whole.
TEST(Packer, ReplacesAnOlderOutputAndLeavesNoTemporaryFile) {
  TemporaryDirectory directory;
  writeFile(directory.file("A.TXT"), "fresh");
  writeFile(directory.file("KIT.EXE"), "an older file");
  ASSERT_EQ(pack({directory.file("KIT.EXE"), directory.file("A.TXT")}).exitCode, 0);
  EXPECT_EQ(entriesOf(directory.path()), (std::vector<std::string>{"A.TXT", "KIT.EXE"}));
  EXPECT_EQ(list({"--verify", directory.file("KIT.EXE")}).exitCode, 0);
}

// meldix-pack run with its standard error into a pipe of one page, of which
// all but `room` bytes are taken before it starts: its messages that fit go
// through, the next one blocks it in its write until the test drains the
// pipe. So the test acts at a point the packer has surely reached.
class PackerOnAFullPipe {
 public:
  // `room` is the number of bytes the packer may still write before it blocks: 0 stops it at its
  // first message, the length of one line lets that line through. `inChild` runs in the child
  // before the packer replaces it. After an early return pid() is still -1.
  PackerOnAFullPipe(const std::vector<std::string>& words, size_t room, const std::function<void()>& inChild = {}) {
    int pipeEnds[2];
    // Close-on-exec keeps both ends out of the packer, apart from the copy that dup2 makes, which
    // does not carry the flag. If the packer held the read end itself, closing the test's reader
    // would not give it SIGPIPE.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    reader_ = pipeEnds[0];
    // The call returns the size that the kernel really set, or -1 on failure; the filler is
    // measured by that and not by the 4096 asked for.
    const int pageSize = fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    // With a pipe of 4096 bytes, room 0 gives 4096 dots, and room 4096 gives none. The comparison
    // keeps the subtraction from wrapping when room is larger than the pipe.
    const std::string filler(pageSize > static_cast<int>(room) ? pageSize - room : 0, '.');
    // The filler must be in the pipe before the fork, or the packer could get its first messages
    // through.
    if (write(pipeEnds[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Signals set to ignored or default and resource limits survive execv, so what is set here
      // holds for the packer and leaves the test process as it was.
      if (inChild) inChild();
      dup2(pipeEnds[1], STDERR_FILENO);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      execPacker(words);
    }
    // The parent must give up its write end, or finish() would never see the end of file after the
    // packer has ended.
    close(pipeEnds[1]);
    fillerSize_ = filler.size();
  }
  // Also the way out when an ASSERT leaves a test early: a packer still blocked is killed and
  // waited for. Once finish() has waited, the process number may belong to another process, so
  // waited_ must keep the kill from happening.
  ~PackerOnAFullPipe() {
    if (reader_ >= 0) close(reader_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits until the packer sleeps in a write to its standard error; a bound
  // of 60 seconds only keeps a broken packer from hanging the test.
  bool blocked() const {
    // 60,000 tries with a pause of a millisecond each make up the bound.
    for (int tries = 0; tries < 60000; ++tries) {
      std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
      std::string call = readFile("/proc/" + std::to_string(pid_) + "/syscall");
      // The program's name stands in parentheses in this line and may itself hold one, so the
      // state letter is looked for behind the last.
      size_t state = stat.rfind(')');
      // State S is a sleeping process. The other file starts with the number of the system call
      // and its first argument: on x86-64, 1 is write, and 0x2 is standard error. Both are needed,
      // since a packer that sleeps elsewhere has not reached the message yet.
      if (state != std::string::npos && stat.compare(state, 4, ") S ") == 0 && call.rfind("1 0x2 ", 0) == 0)
        return true;
      // State Z: the packer has ended without blocking, and waiting longer would not help.
      if (state != std::string::npos && stat.compare(state, 4, ") Z ") == 0) return false;
      usleep(1000);
    }
    return false;
  }
  // The -1 tells finish() to skip reading and the destructor not to close the number again, which
  // may by then stand for another file.
  void closeReader() {
    close(reader_);
    reader_ = -1;
  }
  // Reads the rest of standard error (as a bound on a packer that hangs, at
  // most 60 seconds without a byte) and waits for the packer's end.
  std::string finish(int& status) {
    std::string text;
    bool hung = false;
    while (reader_ >= 0) {
      struct pollfd descriptor = {reader_, POLLIN, 0};
      if (poll(&descriptor, 1, 60000) <= 0) {
        // A packer that hangs is not waited for here; waited_ stays false, and the destructor
        // kills it.
        hung = true;
        break;
      }
      char block[4096];
      ssize_t got = read(reader_, block, sizeof block);
      if (got <= 0) break;
      text.append(block, static_cast<size_t>(got));
    }
    // With -1, neither WIFEXITED nor WIFSIGNALED holds, so a packer that hung fails the checks of
    // the tests either way.
    status = -1;
    if (!hung) {
      waitpid(pid_, &status, 0);
      waited_ = true;
    }
    // Cuts off the dots that the constructor wrote. The minimum matters when less than the filler
    // was read, as after closeReader(): substr would throw for a start behind the end.
    return text.substr(std::min(text.size(), fillerSize_));
  }

 private:
  // -1 until fork has succeeded; the destructor kills and waits only for a number above 0.
  pid_t pid_ = -1;
  // The read end of the pipe, or -1 when it is not open.
  int reader_ = -1;
  size_t fillerSize_ = 0;
  // True once waitpid has taken the packer's end; from then on pid_ must not be used for a signal.
  bool waited_ = false;
};

// The progress line for one file. Its length serves as the `room` of PackerOnAFullPipe, so that
// exactly this line fits and the next message blocks; if the packer's wording changes, this has to
// change with it.
std::string packingLine(const std::string& path, size_t size) {
  return "meldix-pack: packing " + path + " (" + std::to_string(size) + " bytes)\n";
}

// A packer ended by a signal leaves neither its temporary file nor OUTPUT;
// one it was started with ignored (nohup's SIGHUP) changes nothing.
TEST(Packer, CleansUpOnEverySignalThatEndsItAndKeepsIgnoredOnesIgnored) {
  struct SignalCase {
    const char* what;
    int signal;
    bool ignored;
  };
  // Where `ignored` is true the packer must run to its end in spite of the signal; in the other
  // rows it must die by it.
  const SignalCase CASES[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGINT", SIGINT, false},
      {"SIGHUP", SIGHUP, false},
      {"SIGUSR1", SIGUSR1, false},
      {"SIGALRM", SIGALRM, false},
      {"SIGPIPE: standard error closed", SIGPIPE, false},
      {"SIGHUP under nohup", SIGHUP, true},
      {"SIGUSR1 ignored", SIGUSR1, true},
  };
  for (const SignalCase& row : CASES) {
    TemporaryDirectory directory;
    writeFile(directory.file("BIG.BIN"), textOf(sampleBinary(1 << 20)));
    const int signalNumber = row.signal;
    // The test process may ignore SIGPIPE itself; the packer starts with the
    // row's disposition.
    auto ignore = [&] { signal(signalNumber, row.ignored ? SIG_IGN : SIG_DFL); };
    // With no room in the pipe the packer stops at its first message.
    PackerOnAFullPipe packer({directory.file("KIT.EXE"), directory.file("BIG.BIN")}, 0, ignore);
    ASSERT_TRUE(packer.blocked()) << row.what;
    // BIG.BIN and the temporary file. Without this check the test would also pass if the signal
    // came before there was anything to clean up.
    EXPECT_EQ(entriesOf(directory.path()).size(), 2u) << row.what << ": the temporary file is there";
    // SIGPIPE is not sent but caused: the packer is asleep in a write, and closing the last read
    // end makes that write raise the signal.
    if (row.signal == SIGPIPE) {
      packer.closeReader();
    } else {
      kill(packer.pid(), row.signal);
    }
    int status = 0;
    // In the ignored rows this also drains the pipe and so lets the packer finish its work.
    std::string said = packer.finish(status);
    if (row.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.what << "\n" << said;
      EXPECT_EQ(entriesOf(directory.path()), (std::vector<std::string>{"BIG.BIN", "KIT.EXE"})) << row.what;
      EXPECT_EQ(list({"--verify", directory.file("KIT.EXE")}).exitCode, 0) << row.what;
    } else {
      // The packer has to end by the signal itself after cleaning up. An ordinary exit would fail
      // here, since whoever started it could no longer tell what ended it.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << row.what << "\n" << said;
      EXPECT_EQ(entriesOf(directory.path()), (std::vector<std::string>{"BIG.BIN"})) << row.what;
    }
  }
  // The file size limit ends it in a write of the file being made: data
  // that no method packs, so that the file itself passes the limit, whether
  // or not a trial's packed bytes go to a scratch file first.
  TemporaryDirectory directory;
  // A fixed seed gives the same bytes in each run. Random bytes do not shrink, so about 1 MiB has
  // to be written against a limit of 64 KiB.
  std::mt19937 noise(7);
  Bytes random(1 << 20);
  for (uint8_t& byte : random) byte = static_cast<uint8_t>(noise());
  writeFile(directory.file("BIG.BIN"), textOf(random));
  // The pipe is left empty and -q is given, so nothing blocks: the packer runs on until the limit
  // stops it. A write beyond RLIMIT_FSIZE raises SIGXFSZ.
  PackerOnAFullPipe limited({"-q", directory.file("KIT.EXE"), directory.file("BIG.BIN")}, 4096, [] {
    struct rlimit limit = {65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  int status = 0;
  std::string said = limited.finish(status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << said;
  EXPECT_EQ(entriesOf(directory.path()), (std::vector<std::string>{"BIG.BIN"}));
}

// A listed file swapped for a FIFO or a link before the packer opens it is
// refused, and the packer never waits on it; a file that changes while it
// is packed is reported as changed.
TEST(Packer, RefusesAFileSwappedOrChangedWhileItPacks) {
  struct SwapCase {
    // Names the row in failure messages, and its third character decides which form of message is
    // expected below.
    const char* what;
    std::function<void(const std::string& path)> swap;
    std::string said;  // behind the path
  };
  const SwapCase CASES[] = {
      {"a FIFO", [](const std::string& path) { std::filesystem::remove(path), mkfifo(path.c_str(), 0600); },
       " is no regular file now; nothing written\n"},
      {"a symbolic link",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_symlink("/etc/hostname", path);
       },
       ": it became a symbolic link; nothing written\n"},
  };
  for (const SwapCase& row : CASES) {
    TemporaryDirectory directory;
    std::filesystem::create_directory(directory.file("in"));
    // A.BIN sorts before B.TXT, so the packer blocks over the first file while the second is
    // listed but not yet opened.
    writeFile(directory.file("in/A.BIN"), textOf(sampleBinary(1 << 20)));
    writeFile(directory.file("in/B.TXT"), "b");
    PackerOnAFullPipe packer({directory.file("KIT.EXE"), directory.file("in")}, 0);
    ASSERT_TRUE(packer.blocked()) << row.what;
    // Safe from a race because the packer is asleep in its write: it cannot go on before finish()
    // drains the pipe.
    row.swap(directory.file("in/B.TXT"));
    int status = 0;
    std::string said = packer.finish(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << row.what << "\n" << said;
    // "a FIFO" has an F at index 2 and "a symbolic link" an s. The FIFO is opened and then found
    // to be no regular file, so its message starts with the path; the link already fails to open,
    // which puts "cannot open " in front.
    const std::string line =
        "meldix-pack: " + std::string(row.what[2] == 'F' ? "" : "cannot open ") + directory.file("in/B.TXT") + row.said;
    EXPECT_NE(said.find(line), std::string::npos) << row.what << "\n" << said;
    EXPECT_EQ(entriesOf(directory.path()), (std::vector<std::string>{"in"})) << row.what;
  }
  // The first message that blocks comes behind the CRC's read: the data
  // change between it and the methods' reads.
  TemporaryDirectory directory;
  const std::string big = directory.file("BIG.BIN");
  writeFile(big, textOf(sampleBinary(1 << 20, 1)));
  PackerOnAFullPipe packer({directory.file("KIT.EXE"), big}, packingLine(big, 1 << 20).size());
  ASSERT_TRUE(packer.blocked());
  // The same length from another seed, so the size does not give the change away; the packer has
  // to notice it by the contents.
  writeFile(big, textOf(sampleBinary(1 << 20, 2)));
  int status = 0;
  std::string said = packer.finish(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
  EXPECT_NE(said.find("meldix-pack: " + big + " changed while it was packed; nothing written\n"), std::string::npos)
      << said;
  EXPECT_EQ(entriesOf(directory.path()), (std::vector<std::string>{"BIG.BIN"}));
}

// A read that fails inside the method trials (the file cut to nothing after
// the CRC's read) ends the tool once, from the main thread after the trials'
// threads are joined: one message, exit code 1, nothing left behind; on one
// thread and on several, where every trial meets the short file at once.
TEST(Packer, AReadErrorInTheTrialsEndsTheToolOnceAfterTheThreads) {
  // Each count of jobs needs its own folder and its own file, since the run cuts the file to
  // nothing.
  for (const char* jobs : {"1", "8"}) {
    TemporaryDirectory directory;
    const std::string big = directory.file("BIG.BIN");
    writeFile(big, textOf(sampleBinary(4 << 20, 3)));
    // Room for the one progress line: the packer has read the file once for the CRC when the next
    // message blocks it.
    PackerOnAFullPipe packer({"-j", jobs, directory.file("KIT.EXE"), big}, packingLine(big, 4 << 20).size());
    ASSERT_TRUE(packer.blocked()) << jobs;
    ASSERT_EQ(truncate(big.c_str(), 0), 0);
    int status = 0;
    std::string said = packer.finish(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << jobs << "\n" << said;
    // Not the message of the test before: there the length stayed and the contents had changed,
    // here the reads themselves come up short.
    const std::string line = "meldix-pack: " + big + " changed while it was read; nothing written\n";
    const size_t first = said.find(line);
    EXPECT_NE(first, std::string::npos) << jobs << "\n" << said;
    // A second search from just behind the first hit must find nothing, or more than one trial has
    // reported the error.
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << jobs << ": said twice\n" << said;
    EXPECT_EQ(entriesOf(directory.path()), (std::vector<std::string>{"BIG.BIN"})) << jobs;
  }
}

// Links inside a folder are passed over, as subfolders are; a link named as
// a FILE is followed.
TEST(Packer, PassesOverSymbolicLinksInAFolder) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.file("in"));
  writeFile(directory.file("SECRET.TXT"), "secret");
  writeFile(directory.file("in/A.TXT"), "a");
  // Both links point to the same file outside the folder, so the one difference between them is
  // how the packer meets them: inside a folder or as an argument.
  std::filesystem::create_symlink(directory.file("SECRET.TXT"), directory.file("in/SHADOW"));
  std::filesystem::create_symlink(directory.file("SECRET.TXT"), directory.file("NAMED"));
  ProcessResult packed = pack({directory.file("KIT.EXE"), directory.file("in"), directory.file("NAMED")});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  EXPECT_NE(packed.standardError.find("meldix-pack: passing over " + directory.file("in/SHADOW") +
                                      ": a symbolic link (name it as a FILE to pack what it points to)\n"),
            std::string::npos)
      << packed.standardError;
  // The member takes the name of the link, NAMED, and not that of the file it points to.
  EXPECT_EQ(memberNames(directory.file("KIT.EXE")), (std::vector<std::string>{"A.TXT", "NAMED"}));
}

TEST(Packer, PassesOverItsOwnOutputInAPackedFolder) {
  TemporaryDirectory directory;
  writeFile(directory.file("A.TXT"), "a");
  // The first run writes into the folder it packs, with no KIT.EXE there yet; the second finds the
  // one from the first.
  ASSERT_EQ(pack({directory.file("KIT.EXE"), directory.path()}).exitCode, 0);
  ProcessResult again = pack({directory.file("KIT.EXE"), directory.path()});
  ASSERT_EQ(again.exitCode, 0) << again.standardError;
  EXPECT_NE(again.standardError.find("passing over " + directory.file("KIT.EXE") + ": it is the output"),
            std::string::npos);
  // Still one member: otherwise each run would pack the archive of the run before, and the file
  // would grow each time.
  EXPECT_EQ(memberNames(directory.file("KIT.EXE")), (std::vector<std::string>{"A.TXT"}));
}

TEST(Packer, UsageErrors) {
  // Both -g and -P clash with -G, and the message says -P for either. 0 and 1025 lie just outside
  // the allowed range of jobs, and 2x shows that a number with something behind it is not cut to
  // 2.
  const std::pair<std::vector<std::string>, std::string> CASES[] = {
      {{}, "no OUTPUT given"},
      {{"KIT.EXE"}, "no FILE or DIR given"},
      {{"--bogus", "KIT.EXE", "A"}, "unknown option '--bogus'"},
      {{"-g"}, "option '-g' needs an argument"},
      {{"-g", "a", "-G", "KIT.EXE", "A"}, "-P and -G exclude each other"},
      {{"-P", "a", "-G", "KIT.EXE", "A"}, "-P and -G exclude each other"},
      {{"--date=tomorrow", "KIT.EXE", "A"}, "--date 'tomorrow' is no date (@SECONDS, or YYYY-MM-DD with THH:MM[:SS])"},
      {{"-j", "0", "KIT.EXE", "A"}, "the number of jobs '0' must be from 1 to 1024"},
      {{"--jobs=1025", "KIT.EXE", "A"}, "the number of jobs '1025' must be from 1 to 1024"},
      {{"-j", "2x", "KIT.EXE", "A"}, "the number of jobs '2x' must be from 1 to 1024"},
  };
  for (const auto& [words, message] : CASES) {
    ProcessResult result = pack(words);
    EXPECT_EQ(result.exitCode, 2) << message;
    // The whole text is compared: one message, then the hint at --help, and nothing on standard
    // output.
    EXPECT_EQ(result.standardError, "meldix-pack: " + message + "\nTry 'meldix-pack --help' for more information.\n");
    EXPECT_EQ(result.standardOutput, "");
  }
}

}  // namespace

// The report gives each member's ratio as meldix-list does (packed in per
// cent of original); -q silences the report and the progress lines alike.
TEST(Packer, ReportsTheListsRatioAndQuietSilencesProgress) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.file("in"));
  // The text comes before EMPTY in the sorted folder, so the first ratio in the report is its own.
  writeDated(directory.file("in/BIG.TXT"), sampleText(1 << 20));
  writeDated(directory.file("in/EMPTY"), Bytes{});
  ProcessResult loud = pack({"-m", "8", directory.file("LOUD.EXE"), directory.file("in")});
  ASSERT_EQ(loud.exitCode, 0) << loud.standardError;
  EXPECT_NE(loud.standardError.find("meldix-pack: packing " + directory.file("in/BIG.TXT")), std::string::npos)
      << loud.standardError;
  size_t ratioAt = loud.standardOutput.find("ratio ");
  ASSERT_NE(ratioAt, std::string::npos) << loud.standardOutput;
  // Takes what stands between "ratio " (6 characters) and the end of the line.
  std::string ratio = loud.standardOutput.substr(ratioAt + 6, loud.standardOutput.find('\n', ratioAt) - ratioAt - 6);
  EXPECT_EQ(ratio.back(), '%') << ratio;
  // The lister must show the same text between blanks, so both tools have to round the ratio the
  // same way.
  EXPECT_NE(list({directory.file("LOUD.EXE")}).standardOutput.find(" " + ratio + " "), std::string::npos) << ratio;
  size_t emptyAt = loud.standardOutput.find("EMPTY ");
  ASSERT_NE(emptyAt, std::string::npos) << loud.standardOutput;
  // An empty member has no original size to divide by; its line ends in a dash, and the 9
  // characters before the line's end are exactly ", ratio -".
  EXPECT_EQ(loud.standardOutput.substr(loud.standardOutput.find('\n', emptyAt) - 9, 9), ", ratio -")
      << loud.standardOutput;

  ProcessResult quiet = pack({"-q", "-m", "8", directory.file("QUIET.EXE"), directory.file("in")});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.standardOutput, "");
  EXPECT_EQ(quiet.standardError, "");
  // The same inputs and method have to give the same size: -q may change what is said, not what is
  // packed.
  EXPECT_EQ(readFile(directory.file("QUIET.EXE")).size(), readFile(directory.file("LOUD.EXE")).size());
}

namespace {

TEST(Packer, DosNamesGiveEveryAwkwardNameAUniqueShortName) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.file("in"));
  writeAwkwardFolder(directory.file("in"));
  // Without -8 the same folder is refused, and the refusal has to point to the option that helps.
  ProcessResult refused = pack({directory.file("KIT.EXE"), directory.file("in")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.standardError.find(DOS_NAMES_NOTE), std::string::npos) << refused.standardError;
  EXPECT_FALSE(fileExists(directory.file("KIT.EXE")));

  ProcessResult packed =
      pack({"--flat", "-8", "--name-list", "NAMES.TXT", directory.file("KIT.EXE"), directory.file("in")});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  EXPECT_NE(packed.standardError.find("passing over " + directory.file("in/sub dir") + ": --flat packs no folders"),
            std::string::npos)
      << packed.standardError;
  // Names that were kept as they are have no line in the report, so they are left out of this
  // check.
  for (const AwkwardName& name : awkwardNames()) {
    if (!name.renamed) continue;
    EXPECT_NE(
        packed.standardOutput.find(name.shortName + std::string(12 - name.shortName.size(), ' ') +
                                   "  is the short name of " + directory.file("in/") + shownText(name.hostName) + "\n"),
        std::string::npos)
        << name.hostName << "\n"
        << packed.standardOutput;
  }
  std::vector<std::string> listed = memberNames(directory.file("KIT.EXE"));
  // One more than the awkward names: the name list is itself a member, and it comes last.
  ASSERT_EQ(listed.size(), awkwardNames().size() + 1);
  EXPECT_EQ(listed.back(), "NAMES.TXT");

  std::filesystem::create_directory(directory.file("out"));
  ProcessResult extracted = runProcess({buildPath("meldix"), directory.file("KIT.EXE")}, "", directory.file("out"));
  EXPECT_EQ(extracted.exitCode, 0) << extracted.standardOutput;
  // Comparing the whole map checks names and contents at once, and a missing or additional file
  // fails as well.
  std::map<std::string, Bytes> files;
  for (const std::string& name : entriesOf(directory.file("out")))
    files[name] = bytesOf(readFile(directory.file("out/" + name)));
  EXPECT_EQ(files, awkwardExtracted());
  // Two lines written out by hand check the expected list itself. TAB_HE~1 shows the form: the tab
  // becomes an underscore, TAB_HERE is cut to 6 characters, and ~1 fills it up to 8.
  const std::string nameList = textOf(awkwardNameList());
  EXPECT_NE(nameList.find("CAF_~1.TXT    caf\\xC3\\xA9.txt\r\n"), std::string::npos) << nameList;
  EXPECT_NE(nameList.find("TAB_HE~1      tab\\x09here\r\n"), std::string::npos) << nameList;
}

TEST(Packer, NameListNeedsDosNamesAndAFreeDosName) {
  TemporaryDirectory directory;
  writeFile(directory.file("A.TXT"), "a");
  writeFile(directory.file("a long name.txt"), "b");
  // These three can be told from the command line alone, so they are usage errors with exit code
  // 2. The name list's name is not changed to fit, while file names are put in upper case.
  const std::pair<std::vector<std::string>, std::string> USAGE[] = {
      {{"-L", "NAMES.TXT"}, "-L lists the short names that -8 makes; give -8 too"},
      {{"-8", "-L", "names.txt"}, "the name list's name 'names.txt' must be a DOS name in upper case"},
      {{"-8", "-L", "LONG NAMES.TXT"}, "the name list's name 'LONG NAMES.TXT' must be a DOS name in upper case"},
  };
  for (const auto& [options, message] : USAGE) {
    std::vector<std::string> words = options;
    words.insert(words.end(), {directory.file("KIT.EXE"), directory.file("A.TXT")});
    ProcessResult result = pack(words);
    EXPECT_EQ(result.exitCode, 2) << message;
    EXPECT_EQ(result.standardError, "meldix-pack: " + message + "\nTry 'meldix-pack --help' for more information.\n");
  }
  // This depends on the files that are packed, so it counts as a problem with the inputs: exit
  // code 1, and the message names the file whose name would be taken.
  ProcessResult taken = pack({"-8", "-L", "A.TXT", directory.file("KIT.EXE"), directory.file("A.TXT")});
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_EQ(taken.standardError, "meldix-pack: the name list A.TXT would take the name of " + directory.file("A.TXT") +
                                     "; nothing written\n");
  // A.TXT already is a DOS name. The list is packed all the same, with a sentence in place of
  // lines, so that who asked for it finds the file.
  ProcessResult none = pack({"-8", "-L", "NAMES.TXT", directory.file("KIT.EXE"), directory.file("A.TXT")});
  ASSERT_EQ(none.exitCode, 0) << none.standardError;
  std::filesystem::create_directory(directory.file("out"));
  ASSERT_EQ(runProcess({buildPath("meldix"), directory.file("KIT.EXE")}, "", directory.file("out")).exitCode, 0);
  EXPECT_EQ(readFile(directory.file("out/NAMES.TXT")), "No file needed a short name.\r\n");
  EXPECT_EQ(readFile(directory.file("out/A.TXT")), "a");
}

// The method and packed size of each member, from meldix-list --json.
std::vector<std::pair<int, uint64_t>> methodsAndSizes(const std::string& sfx) {
  ProcessResult result = list({"--json", sfx});
  std::vector<std::pair<int, uint64_t>> found;
  const std::string& json = result.standardOutput;
  // The offsets 10 and 14 are the lengths of the two keys with their quotes, colon and blank; stoi
  // and stoull stop at the comma or line end behind the number. The size is looked for behind the
  // method, so the lister must print them in that order.
  for (size_t at = json.find("\"method\": "); at != std::string::npos; at = json.find("\"method\": ", at + 1)) {
    size_t sizeAt = json.find("\"packedSize\": ", at);
    found.push_back({std::stoi(json.substr(at + 10)), std::stoull(json.substr(sizeAt + 14))});
  }
  return found;
}

// The packer stops a method as soon as it cannot win; what it chooses must
// still be what trying every method to its end would choose: the smallest
// header and data, ties to the method offered first. The data are chosen so
// that different methods win, each below the first mark of the pace check
// (1 MiB), after which a method that falls behind method 9 is dropped.
std::vector<std::pair<const char*, Bytes>> methodChoiceData() {
  // 40,000 bytes of text and then 30,000 of noise in one member, so no method meets data of a
  // single kind.
  Bytes mixed = sampleText(40000, 5);
  Bytes noise = sampleBinary(30000, 6);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  return {
      {"TEXT.TXT", sampleText(90000, 2)},
      {"BINARY.BIN", sampleBinary(70000, 3)},
      {"RUNS.DAT", Bytes(50000, 'r')},
      {"MARKS.DAT", Bytes(5000, 0x90)},
      {"MIXED.DAT", mixed},
      {"TINY.TXT", bytesOf("ab")},
      {"EMPTY.DAT", Bytes()},
      {"NOISE.BIN", Bytes(noise.begin(), noise.begin() + 700)},
  };
}

TEST(Packer, ChoosesWhatTryingEveryMethodToTheEndWouldChoose) {
  // In rising order, which is also how ties are settled below.
  const int METHODS[] = {1, 2, 3, 4, 5, 6, 8, 9};
  for (const auto& [name, data] : methodChoiceData()) {
    TemporaryDirectory directory;
    writeFile(directory.file(name), textOf(data));
    // Starts with the largest possible size, so the first method tried always replaces it.
    std::pair<uint64_t, int> best = {~uint64_t{0}, 0};
    for (int method : METHODS) {
      ASSERT_EQ(pack({"-m", std::to_string(method), directory.file("ONE.EXE"), directory.file(name)}).exitCode, 0);
      auto found = methodsAndSizes(directory.file("ONE.EXE"));
      ASSERT_EQ(found.size(), 1u);
      // Pairs compare by size first and by method number second, so of two methods with equal
      // totals the lower number stays. The header is added because its size depends on the method:
      // with few bytes of data it can decide.
      best = std::min(best, {found[0].second + memberHeaderSize(static_cast<uint8_t>(method)), method});
    }
    ASSERT_EQ(pack({directory.file("KIT.EXE"), directory.file(name)}).exitCode, 0);
    auto chosen = methodsAndSizes(directory.file("KIT.EXE"));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].first, best.second) << name;
    // The size is checked along with the method, which shows that the default run packs the member
    // as well as the forced run did.
    EXPECT_EQ(chosen[0].second + memberHeaderSize(static_cast<uint8_t>(chosen[0].first)), best.first) << name;
  }
}

// Words of random letters from a vocabulary of 3,000, as a text of many
// words packs: a text whose methods stay apart by only a few per cent.
Bytes vocabularyText(size_t size, uint32_t seed) {
  uint32_t state = seed;
  // A linear congruential generator; the unsigned product wraps at 32 bits, as intended. The low
  // bits of such a generator repeat after short periods, so the lowest 8 are dropped before the
  // modulo takes its value from what is left.
  auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
  std::vector<std::string> words(3000);
  for (std::string& word : words) {
    // From 2 to 9 letters; the start value is drawn once for each word, not at each turn.
    for (uint32_t letters = 2 + next() % 8; letters != 0; --letters) word += static_cast<char>('a' + next() % 26);
  }
  Bytes text;
  while (text.size() < size) {
    const std::string& word = words[next() % words.size()];
    text.insert(text.end(), word.begin(), word.end());
    // About one word in ten ends a line, with CR LF as in DOS texts; the others are followed by a
    // blank.
    if (next() % 10 == 0)
      text.push_back('\r'), text.push_back('\n');
    else
      text.push_back(' ');
  }
  // The last word may run past the size, so the text is cut to exactly what was asked for.
  text.resize(size);
  return text;
}

// From 1 MiB on, a method that has written more than 1/16 more than method 9
// at the end of a MiB of input is dropped there: method 3 stops at the first
// mark on text, not when it passes method 9's whole size, and is never
// chosen; which methods are dropped, and so the file, is the same on any
// number of threads, where method 9 may reach each mark after the others.
TEST(Packer, AMethodThatFallsBehindMethod9IsDroppedAtTheFirstMark) {
  TemporaryDirectory directory;
  const std::string text = directory.file("TEXT.TXT");
  // 3 MiB, so the packer passes the first mark with plenty of input still to come, and stopping
  // there differs clearly from stopping late.
  writeFile(text, textOf(vocabularyText(3 << 20, 12)));
  // Holds the file made with -j 1, the first of the loop; the others are compared with it.
  std::optional<std::string> first;
  for (const char* jobs : {"1", "2", "16"}) {
    std::string folder = directory.file(std::string("j") + jobs);
    std::filesystem::create_directory(folder);
    ProcessResult result = pack({"-j", jobs, folder + "/KIT.EXE", text});
    ASSERT_EQ(result.exitCode, 0) << jobs << ": " << result.standardError;
    std::string written = readFile(folder + "/KIT.EXE");
    if (!first) first = written;
    // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both files in full when they
    // differ.
    EXPECT_TRUE(written == *first) << "-j " << jobs << " differs from -j 1";
    // What was said is looked at for one thread only; for the others just the file counts.
    if (std::string(jobs) != "1") continue;
    const std::string line = "meldix-pack:   method 3: ";
    size_t at = result.standardError.find(line);
    ASSERT_NE(at, std::string::npos) << result.standardError;
    size_t end = result.standardError.find('\n', at);
    const std::string said = result.standardError.substr(at + line.size(), end - at - line.size());
    EXPECT_NE(said.find(" bytes or more, stopped: it falls behind method 9"), std::string::npos) << said;
    // Its bytes of the first MiB: that MiB as it comes, a few runs shorter.
    EXPECT_LE(std::stoull(said), uint64_t{1} << 20) << said;
  }
}

// The methods are tried at once on as many threads as -j allows; which one
// finishes first must not change the file: the same bytes on one thread, on
// two, and on more threads than there are methods, with a member big enough
// that the trials overlap.
TEST(Packer, TheSameFileOnAnyNumberOfJobs) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.file("in"));
  for (const auto& [name, data] : methodChoiceData()) writeDated(directory.file(std::string("in/") + name), data);
  // 1 MiB of text and half a MiB of noise: with 1,572,864 bytes this member passes the first mark
  // of the pace check, which the smaller ones do not reach.
  Bytes big = sampleText(1 << 20, 8);
  Bytes noise = sampleBinary(1 << 19, 9);
  big.insert(big.end(), noise.begin(), noise.end());
  writeDated(directory.file("in/BIG.DAT"), big);
  std::optional<std::string> first;
  for (const char* jobs : {"1", "2", "16"}) {
    std::string folder = directory.file(std::string("j") + jobs);
    std::filesystem::create_directory(folder);
    ProcessResult result = pack({"-q", "-j", jobs, folder + "/KIT.EXE", directory.file("in")});
    ASSERT_EQ(result.exitCode, 0) << jobs << ": " << result.standardError;
    std::string written = readFile(folder + "/KIT.EXE");
    if (!first) first = written;
    EXPECT_TRUE(written == *first) << "-j " << jobs << " differs from -j 1";
    // Trials on several threads may need scratch files; the folder must hold nothing but the
    // output once the packer has ended.
    EXPECT_EQ(entriesOf(folder), std::vector<std::string>{"KIT.EXE"}) << jobs << ": no scratch file stays";
  }
  // Guards the test itself: if one method won each member, the comparison would say little about
  // how the threads' results are put in order.
  std::set<int> methods;
  for (const auto& [method, size] : methodsAndSizes(directory.file("j1/KIT.EXE"))) methods.insert(method);
  EXPECT_GE(methods.size(), 3u) << "the data should make different methods win";
}

// Method 4 counts its symbols in a first pass that writes nothing, and in
// the default waits for method 9 to finish before its second pass. On data
// it wins (16 letters at random, which it codes in 4 bits each and LZW in
// more), larger than the pace check's marks, it must still be chosen after
// the wait, with the same file on one thread, two, and more than there are
// methods.
TEST(Packer, Method4WinsAfterWaitingForMethod9OnAnyNumberOfJobs) {
  TemporaryDirectory directory;
  const std::string letters = directory.file("LETTERS.TXT");
  std::string data;
  // The start value must not be 0: the shifts and exclusive ors below would turn 0 into 0 again,
  // and the data would be a single letter.
  uint32_t state = 4;
  while (data.size() < (3u << 20)) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The top 4 bits give 0 to 15, so the letters run from a to p, all about equally often. At 4
    // bits each the 3 MiB come to about 1.5 MiB.
    data.push_back(static_cast<char>('a' + (state >> 28)));
  }
  writeFile(letters, data);
  std::optional<std::string> first;
  for (const char* jobs : {"1", "2", "16"}) {
    std::string folder = directory.file(std::string("j") + jobs);
    std::filesystem::create_directory(folder);
    ProcessResult result = pack({"-q", "-j", jobs, folder + "/KIT.EXE", letters});
    ASSERT_EQ(result.exitCode, 0) << jobs << ": " << result.standardError;
    auto chosen = methodsAndSizes(folder + "/KIT.EXE");
    ASSERT_EQ(chosen.size(), 1u) << jobs;
    // Without this check the files could agree on each number of jobs and yet all be wrong, for
    // instance if the wait made the packer give up method 4.
    EXPECT_EQ(chosen[0].first, 4) << "-j " << jobs;
    std::string written = readFile(folder + "/KIT.EXE");
    if (!first) first = written;
    EXPECT_TRUE(written == *first) << "-j " << jobs << " differs from -j 1";
  }
}

}  // namespace
