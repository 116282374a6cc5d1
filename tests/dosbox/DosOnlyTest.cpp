// What only the DOS build can show: DOS 2.x, the self-test over the real
// image, the self-name field, typing to DOS devices, and a folder of files
// packed and extracted. All runs on one emulator with one stub share one
// session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/dosbox/DosboxHarness.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace fs = std::filesystem;

namespace {

// Member names that DOS makes into the running program's own T.EXE.
const char* const SELF_NAMES[] = {"t.exe", "T.EXEX", "T .EXE", "T.EX E"};

const std::string NUL(1, '\0');
const std::string BELL = "\a";
// Answers to the overwrite question, by case label.
const std::map<std::string, std::string> ANSWERS = {
    {"answer_yes", "Y\r\n"},
    {"answer_no", "n\r\n"},
    {"answer_blank_line", "\r\n"},
};
// EMMXXXX0: the device that an EMS driver adds, and both emulators with it.
const std::string DRIVER_DEVICE = "EMMXXXX0";
const char* const DRIVER_DEVICE_TAILS[] = {"", "/R"};

// Program paths of 76 and 79 characters, too long for the self-name field:
// C:\Cnnn\, seven folders of eight letters, T.EXE or TTTT.EXE.
const char* const LONG_PATH_NAMES[] = {"T.EXE", "TTTT.EXE"};
std::string deepProgramName(const std::string& name) {
  std::string folders;
  for (char letter = 'A'; letter < 'A' + 7; ++letter) folders += std::string(8, letter) + "\\";
  return folders + name;
}

// Self-names of 1 to 12 characters, each the name the file is stored under
// and the name DOS 2 opens it by. The distributed name has 10 characters: a
// program that read its field as the compiler saw it would copy 10 bytes
// and open ABCDEFG.EX (a decoy holding another archive lies there) in place
// of ABCDEFG.EXE.
const char* const DOS2_SELF_NAMES[] = {"A",       "AB",       "A.E",       "A.EX",       "A.EXE",       "AB.EXE",
                                       "ABC.EXE", "ABCD.EXE", "ABCDE.EXE", "ABCDEF.EXE", "ABCDEFG.EXE", "ABCDEFGH.EXE"};
constexpr size_t DISTRIBUTED_LENGTH = 10;

// A name with a byte from 80h on: an umlaut in code page 437.
const std::string HIGH_BIT_NAME =
    "\x8E"
    "BER.TXT";

Bytes twoMembers() {
  return ArchiveBuilder()
      .stored("A.TXT", bytesOf("first\r\n"))
      .member(3, "B.DAT", bytesOf("b\x90\x05"), bytesOf("bbbbb"))
      .end()
      .bytes();
}

// The image offset of a function of the stub, from the linked program.
size_t functionOffset(StubCpu cpu, const std::string& symbol) {
  ProcessResult listing = runProcess({"/usr/bin/env", "nm", stubProgramPath(cpu)});
  std::istringstream lines(listing.standardOutput);
  std::string address, kind, name;
  while (lines >> address >> kind >> name) {
    if (name == symbol && (kind == "T" || kind == "t")) return std::stoul(address, nullptr, 16);
  }
  throw std::runtime_error("no function " + symbol + " in " + stubProgramPath(cpu));
}

size_t find(const Bytes& haystack, const Bytes& needle) {
  auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  if (at == haystack.end()) throw std::runtime_error("pattern not in the stub");
  return static_cast<size_t>(at - haystack.begin());
}

// A self-extracting file whose stub has one byte changed.
Bytes damaged(const EmbeddedStub& stub, size_t fileOffset) {
  Bytes sfx = selfExtractingFile(twoMembers(), "T.EXE", stub);
  sfx.at(fileOffset) ^= 0x01;
  return sfx;
}

std::string corruptedMessage(const Bytes& sfx, uint16_t polynomial = 0xA001) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", coveredCrc(sfx, polynomial));
  return "\r\nUnpacker has been corrupted!   [" + std::string(digits) + "]\r\n" + BELL;
}

struct KitFiles {
  std::map<std::string, Bytes> files;
  KitFiles() {
    for (const fs::directory_entry& entry : fs::directory_iterator(std::string(MELDIX_SOURCE_DIR) + "/samples/kit")) {
      files[entry.path().filename().string()] = bytesOf(readFile(entry.path().string()));
    }
    files["LETTERS.TXT"] = sampleText(40000, 7);
    files["TABLE.BIN"] = sampleBinary(25000, 8);
    files["ZEROS.DAT"] = Bytes(12000, 0);
  }
};

DosCase makeCase(const std::string& label, const Bytes& program, const std::string& programName = "T.EXE",
                 const std::vector<std::string>& words = {}, const std::string& dosVersion = "") {
  DosCase dosCase;
  dosCase.label = label;
  dosCase.program = program;
  dosCase.programName = programName;
  dosCase.words = words;
  dosCase.dosVersion = dosVersion;
  return dosCase;
}

struct Session {
  const DosTarget target;
  std::vector<DosCase> cases;
  std::vector<DosOutcome> outcomes;
  std::map<std::string, size_t> byLabel;
  KitFiles kit;
  bool kitPacked = false;
  std::string packError;

  void add(DosCase dosCase) {
    byLabel[dosCase.label] = cases.size();
    cases.push_back(std::move(dosCase));
  }

  explicit Session(const DosTarget& target_) : target(target_) {
    const Emulator& emulator = *target.emulator;
    const EmbeddedStub& built = target.stub();
    StubLayout stub = realStub(target.cpu);
    Bytes plain = selfExtractingFile(twoMembers(), "T.EXE", built);
    add(makeCase("dos2_distributed_name", plain, "T.EXE", {}, "2 11"));
    add(makeCase("dos2_renamed", plain, "R.EXE", {}, "2 11"));
    add(makeCase("dos3_renamed", plain, "R.EXE", {}, "3 30"));

    size_t code = stub.headerBytes + functionOffset(target.cpu, "_Z12decodePackedv") + 3;
    size_t message = stub.headerBytes + stub.codeSize +
                     find(Bytes(stub.file.begin() + stub.headerBytes + stub.codeSize, stub.file.end()),
                          bytesOf("No matching file(s) found."));
    // The low byte of 0xA001: the damaged stub builds the table of 0xA000.
    size_t polynomial = crcPolynomialOffset(stub.file, target.cpu);
    add(makeCase("damaged_code", damaged(built, code)));
    add(makeCase("damaged_message", damaged(built, message), "T.EXE", {"/Q"}));
    add(makeCase("damaged_crc_builder", damaged(built, polynomial), "T.EXE", {"/T"}));
    // Each byte of the image-length word, 6 bytes before the image's end.
    for (size_t byte = 0; byte < 4; ++byte)
      add(makeCase("damaged_length_" + std::to_string(byte), damaged(built, built.fileSize - 6 + byte)));

    Bytes renamedField = plain;
    size_t field = stub.headerBytes + stub.codeSize;
    for (size_t i = 0; i < 76; ++i) renamedField[field + i] = static_cast<uint8_t>(i == 40 ? 0 : 'A' + i % 26);
    add(makeCase("changed_self_name_field", renamedField, "T.EXE", {"/T"}));

    for (size_t i = 0; i < std::size(SELF_NAMES); ++i) {
      Bytes self = selfExtractingFile(
          ArchiveBuilder().stored(SELF_NAMES[i], bytesOf("x")).stored("A.TXT", bytesOf("a")).end().bytes(), "T.EXE",
          built);
      add(makeCase("self_" + std::to_string(i) + "_dos5", self));
      add(makeCase("self_" + std::to_string(i) + "_dos2", self, "T.EXE", {}, "2 11"));
    }

    Bytes decoy = selfExtractingFile(ArchiveBuilder().stored("DECOY.TXT", bytesOf("d")).end().bytes(), "T.EXE", built);
    for (const std::string name : DOS2_SELF_NAMES) {
      DosCase named =
          makeCase("dos2_self_name_" + name, selfExtractingFile(twoMembers(), name, built), name, {}, "2 11");
      if (name.size() > DISTRIBUTED_LENGTH) named.files[name.substr(0, DISTRIBUTED_LENGTH)] = decoy;
      add(named);
    }

    Bytes intoDevice = selfExtractingFile(ArchiveBuilder()
                                              .stored(DRIVER_DEVICE, bytesOf("for the driver\r\n"))
                                              .stored("A.TXT", bytesOf("a"))
                                              .end()
                                              .bytes(),
                                          "T.EXE", built);
    for (const char* tail : DRIVER_DEVICE_TAILS) {
      std::vector<std::string> words;
      if (*tail != 0) words.push_back(tail);
      add(makeCase(std::string("driver_device") + tail, intoDevice, "T.EXE", words));
    }

    // A decoy of the distributed name in the current folder, which DOS 2 would
    // open: a path too long for the field must not make DOS 3 open it.
    for (const char* name : LONG_PATH_NAMES) {
      DosCase deep = makeCase(std::string("long_path_") + name, plain, deepProgramName(name), {"/T"});
      deep.files["T.EXE"] = decoy;
      add(deep);
    }

    Bytes withEndOfText = sampleText(50000, 9);
    withEndOfText[100] = 0x1A;
    Bytes typed = selfExtractingFile(
        ArchiveBuilder().stored("Z.TXT", withEndOfText).stored("A.TXT", bytesOf("a")).end().bytes(), "T.EXE", built);
    for (const char* device : {"CON", "NUL"}) {
      DosCase toDevice = makeCase(std::string("typed_to_") + device, typed, "T.EXE", {"/P"});
      toDevice.standardOutput = device;
      add(toDevice);
    }
    // 121 blanks and B.TXT behind the blank DOS puts first: 127 characters,
    // the most a command tail holds; without its last one the pattern
    // matches nothing.
    Bytes twoTexts = selfExtractingFile(
        ArchiveBuilder().stored("A.TXT", bytesOf("a")).stored("B.TXT", bytesOf("b")).end().bytes(), "T.EXE", built);
    DosCase fullTail = makeCase("full_command_tail", twoTexts, "T.EXE", {std::string(121, ' ') + "B.TXT"});
    fullTail.outputToConsole = true;
    add(fullTail);
    add(makeCase(
        "high_bit_name",
        selfExtractingFile(
            ArchiveBuilder().stored(HIGH_BIT_NAME, bytesOf("umlaut\r\n")).stored("A.TXT", bytesOf("a")).end().bytes(),
            "T.EXE", built)));

    // The overwrite question answered from a file; where the emulator cannot
    // do that, the run would wait for the keyboard to the session's end.
    if (!emulator.fault(DosFeature::REDIRECTED_ANSWER)) {
      for (const auto& [label, answer] : ANSWERS) {
        DosCase asked = makeCase(label, twoTexts);
        asked.files["A.TXT"] = bytesOf("old text\r\n");
        asked.standardInput = answer;
        add(asked);
      }
    }

    Bytes kitSfx;
    kitPacked = packWithMeldixPack({target.cpuOption()}, kit.files, kitSfx, packError);
    if (kitPacked) add(makeCase("packed_folder", kitSfx, "KIT.EXE"));
    outcomes = runInEmulator(emulator, cases, target.session());
  }

  const DosOutcome& outcome(const std::string& label) const { return outcomes.at(byLabel.at(label)); }
  const DosCase& dosCase(const std::string& label) const { return cases.at(byLabel.at(label)); }
};

// One session per emulator and stub, made when its first test runs.
class DosboxOnly : public SharedRunsSuite<Session> {};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST_P(DosboxOnly, Dos2OpensTheDistributedNameInTheCurrentFolder) {
  const DosOutcome& dos = session->outcome("dos2_distributed_name");
  DosOutcome host = runOnHost(session->dosCase("dos2_distributed_name"));
  ASSERT_TRUE(dos.ran);
  EXPECT_EQ(dos.standardOutput, replaced(host.standardOutput, "<SELF>", "T.EXE"));
  std::string start = bannerText() + "\r\nArchive:  T.EXE" + NUL;
  EXPECT_EQ(dos.standardOutput.substr(0, start.size()), start);
  EXPECT_EQ(dos.exitCode, 0);
  EXPECT_EQ(dos.files, host.files);
  EXPECT_EQ(dos.files.at("B.DAT"), bytesOf("bbbbb"));
}

TEST_P(DosboxOnly, Dos2EndsWithUnableToOpenWhenTheFileWasRenamed) {
  const DosOutcome& dos = session->outcome("dos2_renamed");
  ASSERT_TRUE(dos.ran);
  EXPECT_EQ(dos.standardOutput, bannerText() + "\r\nUnable to open T.EXE" + NUL + BELL);
  EXPECT_EQ(dos.exitCode, 1);
  EXPECT_TRUE(dos.files.empty());
}

// The name DOS 2 opens is the whole self-name field as the tool wrote it,
// whatever name the stub was built with.
TEST_P(DosboxOnly, Dos2OpensItselfByEverySelfNameOf1To12Characters) {
  for (const std::string name : DOS2_SELF_NAMES) {
    const std::string label = "dos2_self_name_" + name;
    const DosOutcome& dos = session->outcome(label);
    ASSERT_TRUE(dos.ran) << label;
    EXPECT_EQ(dos.standardOutput, bannerText() + "\r\nArchive:  " + name + NUL + announceLine(" Extract", "A.TXT") +
                                      announceLine(" un-Pack", "B.DAT"))
        << label;
    EXPECT_EQ(dos.exitCode, 0) << label;
    std::map<std::string, Bytes> expected = {{"A.TXT", bytesOf("first\r\n")}, {"B.DAT", bytesOf("bbbbb")}};
    for (const auto& [decoyName, decoyBytes] : session->dosCase(label).files) expected[decoyName] = decoyBytes;
    EXPECT_EQ(dos.files, expected) << label;
  }
}

TEST_P(DosboxOnly, Dos3FindsItselfUnderAnyName) {
  const DosOutcome& dos = session->outcome("dos3_renamed");
  ASSERT_TRUE(dos.ran);
  EXPECT_EQ(dos.standardOutput, bannerText() + "\r\nArchive:  <SELF>" + NUL + announceLine(" Extract", "A.TXT") +
                                    announceLine(" un-Pack", "B.DAT"));
  EXPECT_EQ(dos.exitCode, 0);
}

TEST_P(DosboxOnly, SelfTestCatchesOneChangedByte) {
  for (const char* label : {"damaged_code", "damaged_message", "damaged_crc_builder"}) {
    const DosOutcome& dos = session->outcome(label);
    ASSERT_TRUE(dos.ran) << label;
    uint16_t polynomial = std::string(label) == "damaged_crc_builder" ? 0xA000 : 0xA001;
    EXPECT_EQ(dos.standardOutput, corruptedMessage(session->dosCase(label).program, polynomial)) << label;
    EXPECT_EQ(dos.exitCode, 1) << label;
    EXPECT_TRUE(dos.files.empty()) << label;
  }
}

// The self-test covers the length word: any of its bytes changed ends the
// run, on DOS and on the host build alike.
TEST_P(DosboxOnly, SelfTestCatchesAChangedByteOfTheLengthWord) {
  for (size_t byte = 0; byte < 4; ++byte) {
    const std::string label = "damaged_length_" + std::to_string(byte);
    const DosOutcome& dos = session->outcome(label);
    DosOutcome host = runOnHost(session->dosCase(label));
    ASSERT_TRUE(dos.ran) << label;
    EXPECT_EQ(dos.standardOutput, corruptedMessage(session->dosCase(label).program)) << label;
    EXPECT_EQ(dos.exitCode, 1) << label;
    EXPECT_TRUE(dos.files.empty()) << label;
    EXPECT_EQ(host.standardOutput, dos.standardOutput) << label;
    EXPECT_EQ(host.exitCode, dos.exitCode) << label;
    EXPECT_EQ(host.files, dos.files) << label;
  }
}

TEST_P(DosboxOnly, TheBuildStoresTheCheckWordOfTheCoveredImage) {
  StubLayout stub = realStub(GetParam().cpu);
  uint16_t stored = static_cast<uint16_t>(stub.file[stub.file.size() - 2] | stub.file[stub.file.size() - 1] << 8);
  EXPECT_EQ(coveredCrc(stub.file), stored);
}

TEST_P(DosboxOnly, SelfTestIgnoresTheSelfNameField) {
  const DosOutcome& dos = session->outcome("changed_self_name_field");
  ASSERT_TRUE(dos.ran);
  EXPECT_EQ(dos.standardOutput, bannerText() + "\r\nTesting: <SELF>" + NUL + announceLine(" Extract", "A.TXT") +
                                    " - okay" + announceLine(" un-Pack", "B.DAT") + " - okay");
  EXPECT_EQ(dos.exitCode, 0);
}

// 60h qualifies both names on DOS 3 and later; DOS 2 compares them as its
// create would make them: in any case, without blanks, cut to 8 and 3.
TEST_P(DosboxOnly, NeverWritesOverItselfWhateverTheNameLooksLike) {
  for (size_t i = 0; i < std::size(SELF_NAMES); ++i) {
    for (const char* version : {"dos5", "dos2"}) {
      std::string label = "self_" + std::to_string(i) + "_" + version;
      const DosOutcome& dos = session->outcome(label);
      ASSERT_TRUE(dos.ran) << label;
      std::string self = std::string(version) == "dos2" ? "T.EXE" : "<SELF>";
      EXPECT_EQ(dos.standardOutput, bannerText() + "\r\nArchive:  " + self + NUL +
                                        announceLine(" Extract", SELF_NAMES[i]) + " - unsafe file name, skipped" +
                                        BELL + announceLine(" Extract", "A.TXT"))
          << label;
      EXPECT_EQ(dos.exitCode, 1) << label;
      EXPECT_EQ(dos.files, (std::map<std::string, Bytes>{{"A.TXT", bytesOf("a")}})) << label;
    }
  }
}

// A program path longer than the 76-byte self-name field (DOS allows
// about 79 characters) is kept whole: the program tests itself, not the
// decoy of its distributed name in the current folder.
TEST_P(DosboxOnly, LongProgramPathIsKeptWhole) {
  for (const char* name : LONG_PATH_NAMES) {
    std::string label = std::string("long_path_") + name;
    const DosOutcome& dos = session->outcome(label);
    ASSERT_TRUE(dos.ran) << label;
    ASSERT_GE(std::string("C:\\C001\\").size() + session->dosCase(label).programName.size(), 76u) << label;
    EXPECT_EQ(dos.standardOutput, bannerText() + "\r\nTesting: <SELF>" + NUL + announceLine(" Extract", "A.TXT") +
                                      " - okay" + announceLine(" un-Pack", "B.DAT") + " - okay")
        << label;
    EXPECT_EQ(dos.exitCode, 0) << label;
    EXPECT_EQ(dos.files, (std::map<std::string, Bytes>{{"T.EXE", session->dosCase(label).files.at("T.EXE")}})) << label;
  }
}

// A member named like a device that a driver added is skipped as unsafe,
// as the built-in device names are: DOS says that the entry is a device.
// With /R the data would go into the driver; without, the question would be
// about the device. The host build writes such a member as a file.
TEST_P(DosboxOnly, DevicesThatDriversAddAreSkippedAsUnsafe) {
  for (const char* tail : DRIVER_DEVICE_TAILS) {
    std::string label = std::string("driver_device") + tail;
    const DosOutcome& dos = session->outcome(label);
    ASSERT_TRUE(dos.ran) << label;
    EXPECT_EQ(dos.standardOutput, bannerText() + "\r\nArchive:  <SELF>" + NUL +
                                      announceLine(" Extract", DRIVER_DEVICE) + " - unsafe file name, skipped" + BELL +
                                      announceLine(" Extract", "A.TXT"))
        << label;
    EXPECT_EQ(dos.exitCode, 1) << label;
    EXPECT_EQ(dos.files, (std::map<std::string, Bytes>{{"A.TXT", bytesOf("a")}})) << label;
  }
}

// Typing to a character device ends cleanly, as before. Cooked console
// output on DOS stops at ^Z with a short count, which is no write error on a
// device; DOSBox writes the ^Z and all behind it, so only the clean end shows.
TEST_P(DosboxOnly, TypingToTheConsoleOrNulEndsCleanly) {
  for (const char* label : {"typed_to_CON", "typed_to_NUL"}) {
    const DosOutcome& dos = session->outcome(label);
    ASSERT_TRUE(dos.ran) << label;
    EXPECT_EQ(dos.exitCode, 0) << label;
    EXPECT_TRUE(dos.files.empty()) << label;
  }
}

TEST_P(DosboxOnly, FolderPackedByMeldixPackExtractsByteForByte) {
  ASSERT_TRUE(session->kitPacked) << session->packError;
  const DosOutcome& dos = session->outcome("packed_folder");
  ASSERT_TRUE(dos.ran);
  EXPECT_EQ(dos.exitCode, 0) << dos.standardOutput;
  EXPECT_EQ(dos.files, session->kit.files);
}

MELDIX_ON_EVERY_DOS_TARGET(DosboxOnly);

// What the emulator lacks is stated in the harness; these tests hold it to
// that, and compare with the host where the emulator behaves.
TEST_P(DosboxOnly, TheWholeCommandTailOf127Characters) {
  const DosOutcome& dos = session->outcome("full_command_tail");
  DosOutcome host = runOnHost(session->dosCase("full_command_tail"));
  ASSERT_TRUE(dos.ran);
  ASSERT_EQ(host.exitCode, 0) << host.standardOutput;
  if (const KnownFault* fault = session->target.emulator->fault(DosFeature::FULL_COMMAND_TAIL)) {
    EXPECT_EQ(dos.exitCode, 1) << session->target.emulator->name << " " << fault->what;
    EXPECT_TRUE(dos.files.empty());
  } else {
    EXPECT_EQ(dos.exitCode, host.exitCode);
    EXPECT_EQ(dos.files, host.files);
  }
}

// DOSBox 0.74 refuses to create such names and DOSBox-X creates them, so the
// program skips them as unsafe on every DOS, and both emulators show it.
TEST_P(DosboxOnly, NamesWithBytesFrom80hAreSkipped) {
  const DosOutcome& dos = session->outcome("high_bit_name");
  DosOutcome host = runOnHost(session->dosCase("high_bit_name"));
  ASSERT_TRUE(dos.ran);
  EXPECT_NE(host.standardOutput.find(announceLine(" Extract", HIGH_BIT_NAME) + " - unsafe file name, skipped"),
            std::string::npos)
      << host.standardOutput;
  EXPECT_EQ(dos.standardOutput, host.standardOutput);
  EXPECT_EQ(dos.exitCode, host.exitCode);
  EXPECT_EQ(dos.files, (std::map<std::string, Bytes>{{"A.TXT", bytesOf("a")}}));
}

TEST_P(DosboxOnly, AnswersTheOverwriteQuestionFromRedirectedInput) {
  if (const KnownFault* fault = session->target.emulator->fault(DosFeature::REDIRECTED_ANSWER))
    GTEST_SKIP() << session->target.emulator->name << " " << fault->what;
  for (const auto& [label, answer] : ANSWERS) {
    const DosOutcome& dos = session->outcome(label);
    DosOutcome host = runOnHost(session->dosCase(label));
    ASSERT_TRUE(dos.ran) << label;
    EXPECT_NE(host.standardOutput.find("Overwrite it?"), std::string::npos) << label;
    EXPECT_EQ(dos.standardOutput, host.standardOutput) << label;
    EXPECT_EQ(dos.exitCode, host.exitCode) << label;
    EXPECT_EQ(dos.files, host.files) << label;
  }
}

}  // namespace
