// build/meldix meets the file's own stub as DOS does: the stub's damage
// self-test runs before anything is written, and the archive starts behind
// the load image the file's MZ header declares, whoever made the stub. The
// list tool reads such files the same way; members of 2 GiB and more are
// read in full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/stubs/StubImage.h"
#include "runbase/Run.h"
#include "runctl/LoadImage.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

// The text is compared byte for byte, its three spaces included; the test appends the four digits
// of the computed check and the closing bracket.
const std::string CORRUPTED_START = "\r\nUnpacker has been corrupted!   [";

// Stores the low 16 bits of value, low byte first, as MZ headers hold their words: 0x1C at offset
// 24 becomes 1C 00. Both bytes must already exist, since nothing here grows the buffer.
void putWord(Bytes& bytes, size_t offset, size_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// An MZ header of 32 bytes without relocations for a load image of the given
// length, its initial SS at the data segment.
Bytes mzHeader(size_t imageLength, size_t dataStart) {
  Bytes header(32, 0);
  header[0] = 'M';
  header[1] = 'Z';
  size_t fileSize = header.size() + imageLength;
  // The header counts the file in 512-byte pages, with the bytes used in the last page beside it.
  // An 80-byte image makes a file of 112 bytes, so 112 in one page; a remainder of 0 stands for a
  // full last page.
  putWord(header, 2, fileSize % 512);
  putWord(header, 4, (fileSize + 511) / 512);
  // The header's own size in paragraphs of 16 bytes: 2 gives the 32 bytes behind which the load
  // image starts.
  putWord(header, 8, 2);
  putWord(header, 12, 0xFFFF);
  // SS counts in paragraphs from the image's start, so dataStart must be a multiple of 16; 96
  // becomes 6.
  putWord(header, 14, dataStart / 16);
  putWord(header, 24, 0x1C);
  return header;
}

// A MELDIX stub of another build: code, then a data segment that begins with
// the self-name field and ends with the image length and the check word.
Bytes otherMeldixStub() {
  const size_t codeSize = 96;
  Bytes image(codeSize, 0x90);
  for (size_t i = 0; i < codeSize; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string name = "OTHER.EXE";
  // The name is closed by one zero byte and the rest of the field is filled with 0xFF, so the
  // field keeps its fixed size whatever the name's length.
  for (size_t i = 0; i < SELF_NAME_FIELD_SIZE; ++i)
    image.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : i == name.size() ? 0 : 0xFF);
  const std::string data = "the other build's messages and tables";
  image.insert(image.end(), data.begin(), data.end());
  // The 6 covers the four length bytes and the two check bytes still to come, so the stored length
  // counts the whole image, itself included.
  size_t length = image.size() + 6;
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(length >> (8 * i)));
  // Zeros hold the check word's place, so that image.size() is final before the header and the
  // layout are made from it.
  image.push_back(0);
  image.push_back(0);
  Bytes file = mzHeader(image.size(), codeSize);
  // These numbers must agree with the header built above: 32 header bytes, the image length, and
  // the data segment 96 bytes into the image.
  LoadImageLayout layout{32, static_cast<uint32_t>(image.size()), static_cast<uint32_t>(codeSize)};
  uint16_t check = meldixCoveredCheck(layout, image.data());
  // The check has to be in the image before the image is copied into the file; the header does not
  // depend on it.
  putWord(image, image.size() - 2, check);
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

// Another maker's stub: a small MZ program whose image says nothing of MELDIX.
Bytes otherMakersStub() {
  const std::string text = "This program needs another extractor.\r\n$";
  Bytes image(text.begin(), text.end());
  image.resize(80, 0);
  Bytes file = mzHeader(image.size(), 0);
  file.insert(file.end(), image.begin(), image.end());
  return file;
}

Bytes testArchive() {
  return ArchiveBuilder().stored("A.TXT", bytesOf("first\r\n")).stored("B.TXT", sampleText(3000)).end().bytes();
}

// Nothing is put between the two parts, so the archive's offset is the stub's size, which the
// tests expect the list tool to report.
Bytes behindStub(const Bytes& stub, const Bytes& archive) {
  Bytes file = stub;
  file.insert(file.end(), archive.begin(), archive.end());
  return file;
}

std::string hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// The value meldix-list computes for the file's self-test, if it fails there.
std::string listedFailingCheck(const std::string& path) {
  // An empty result means that the line is absent or malformed, which the caller catches by asking
  // for four characters.
  ProcessResult listed = runProcess({buildPath("meldix-list"), path});
  const std::string lead = "self-test     fails (computes ";
  size_t at = listed.standardOutput.find(lead);
  if (at == std::string::npos) return "";
  std::string value = listed.standardOutput.substr(at + lead.size(), 5);
  // The first character that is no upper-case hex digit must be the comma at index 4: "1A2F,"
  // yields "1A2F", while a shorter or longer number is refused.
  if (value.size() != 5 || value[4] != ',' || value.find_first_not_of("0123456789ABCDEF") != 4) return "";
  return value.substr(0, 4);
}

struct ChangedStubCase {
  std::string what;
  Bytes file;
};

// Each case flips bits in one byte of a fresh copy of an intact file, so a failure points to that
// byte alone.
std::vector<ChangedStubCase> changedStubCases() {
  std::vector<ChangedStubCase> cases;
  Bytes other = behindStub(otherMeldixStub(), testArchive());
  Bytes otherData = other;
  // Skips the 32 header bytes, the 96 code bytes and the name field to reach the fourth byte of
  // the data text, a space, which becomes 0. The 96 must follow codeSize in otherMeldixStub.
  otherData[32 + 96 + SELF_NAME_FIELD_SIZE + 3] ^= 0x20;
  cases.push_back({"a byte of another MELDIX build's data", otherData});
  Bytes otherCode = other;
  otherCode[32 + 5] ^= 0x01;
  cases.push_back({"a byte of another MELDIX build's code", otherCode});
  Bytes otherCheck = other;
  // The stub's last byte is the high half of the check word, so this flips its bit 15.
  otherCheck[otherMeldixStub().size() - 1] ^= 0x80;
  cases.push_back({"the check word of another MELDIX build", otherCheck});
  // The image-length word, 6 bytes before the image's end: each of its
  // bytes, which no longer names the image's length.
  const size_t otherLengthWord = otherMeldixStub().size() - 6;
  for (size_t byte = 0; byte < 4; ++byte) {
    Bytes otherLength = other;
    // The length changes by 4 times 256 to the power of byte: by 4 for the first byte, by 64 MiB
    // for the last.
    otherLength[otherLengthWord + byte] ^= 0x04;
    cases.push_back({"byte " + std::to_string(byte) + " of the length word of another MELDIX build", otherLength});
  }
  // Each of this build's stubs, where it is sealed: a byte of the help
  // screen, which the self-test covers and which is never run.
  const std::string help = "filespecs may contain";
  for (size_t i = 0; i < EMBEDDED_STUB_COUNT; ++i) {
    const EmbeddedStub& stub = EMBEDDED_STUBS[i];
    const uint8_t* found = std::search(stub.file, stub.file + stub.fileSize, help.begin(), help.end());
    // std::search returns the end pointer when the text is absent; such a stub adds no cases.
    if (found == stub.file + stub.fileSize) continue;
    Bytes own = selfExtractingFile(testArchive(), "KIT.EXE", stub);
    // An offset within the stub also serves in the finished file, because the stub stands at its
    // front.
    own[static_cast<size_t>(found - stub.file)] ^= 0x01;
    cases.push_back({std::string("a byte of the help screen of this build's ") + stubCpuName(stub.cpu) + " stub", own});
    for (size_t byte = 0; byte < 4; ++byte) {
      Bytes ownLength = selfExtractingFile(testArchive(), "KIT.EXE", stub);
      ownLength[stub.fileSize - 6 + byte] ^= 0x01;
      cases.push_back(
          {"byte " + std::to_string(byte) + " of the length word of this build's " + stubCpuName(stub.cpu) + " stub",
           ownLength});
    }
  }
  return cases;
}

}  // namespace

// Each damaged file is run twice, without words and with /T /Q, and the list tool supplies the
// expected check, so both programs must compute the same value from the same damage.
TEST(FileStub, AChangedMeldixStubEndsTheRunAsOnDos) {
  for (const ChangedStubCase& changed : changedStubCases()) {
    SCOPED_TRACE(changed.what);
    TemporaryDirectory directory;
    writeFile(directory.file("KIT.EXE"), textOf(changed.file));
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{{}, {"/T", "/Q"}}) {
      std::vector<std::string> arguments = {buildPath("meldix"), directory.file("KIT.EXE")};
      arguments.insert(arguments.end(), words.begin(), words.end());
      // Running in the temporary directory means an extracted A.TXT would land there, where the
      // last check of the case looks for it.
      ProcessResult result = runProcess(arguments, "", directory.path());
      const std::string computed = listedFailingCheck(directory.file("KIT.EXE"));
      ASSERT_EQ(computed.size(), 4u) << "meldix-list does not see the self-test fail";
      // Comparing the whole output also proves that no banner or member line comes before the
      // message.
      EXPECT_EQ(result.standardOutput, CORRUPTED_START + computed + "]\r\n\a");
      EXPECT_EQ(result.standardError, "");
      EXPECT_EQ(result.exitCode, 1);
    }
    EXPECT_FALSE(fileExists(directory.file("A.TXT")));
  }
}

TEST(FileStub, AnotherMeldixBuildsStubIsTestedAndItsArchiveRead) {
  TemporaryDirectory directory;
  Bytes archive = testArchive();
  Bytes stub = otherMeldixStub();
  writeFile(directory.file("KIT.EXE"), textOf(behindStub(stub, archive)));
  ProcessResult result = runProcess({buildPath("meldix"), directory.file("KIT.EXE")}, "", directory.path());
  EXPECT_EQ(result.exitCode, 0) << result.standardOutput;
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(readFile(directory.file("B.TXT")), textOf(sampleText(3000)));
  ProcessResult listed = runProcess({buildPath("meldix-list"), directory.file("KIT.EXE")});
  EXPECT_EQ(listed.exitCode, 0) << listed.standardOutput;
  // Reads the stored word back, low byte first. In an intact stub the computed and the stored
  // value are equal, so it serves for both in the expected line.
  const uint16_t check = static_cast<uint16_t>(stub[stub.size() - 2] | (stub[stub.size() - 1] << 8));
  EXPECT_NE(listed.standardOutput.find("  stub          not this build's; a MELDIX stub\n"
                                       "  self-test     passes (computes " +
                                       hex16(check) + ", stored " + hex16(check) + ")\n"),
            std::string::npos)
      << listed.standardOutput;
  EXPECT_NE(listed.standardOutput.find("  archive       at offset " + std::to_string(stub.size()) + "\n"),
            std::string::npos)
      << listed.standardOutput;
  EXPECT_NE(listed.standardOutput.find("  2 members,"), std::string::npos) << listed.standardOutput;
}

TEST(FileStub, AnotherMakersStubIsNamedOnStandardErrorAndTheRunGoesOn) {
  TemporaryDirectory directory;
  Bytes archive = testArchive();
  Bytes stub = otherMakersStub();
  const std::string path = directory.file("KIT.EXE");
  writeFile(path, textOf(behindStub(stub, archive)));
  ProcessResult result = runProcess({buildPath("meldix"), path}, "", directory.path());
  EXPECT_EQ(result.standardError, "meldix: " + path + ": its stub is not a MELDIX stub; its self-test cannot be run\n");
  // The path is followed by a real NUL byte. It is built as a string of length 1 because appending
  // the literal "\0" would add nothing.
  EXPECT_EQ(result.standardOutput, bannerText() + "\r\nArchive:  " + path + std::string(1, '\0') +
                                       announceLine(" Extract", "A.TXT") + announceLine(" Extract", "B.TXT"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(readFile(directory.file("A.TXT")), "first\r\n");

  ProcessResult listed = runProcess({buildPath("meldix-list"), path});
  EXPECT_EQ(listed.exitCode, 0) << listed.standardOutput;
  EXPECT_NE(listed.standardOutput.find("  stub          not this build's; not a MELDIX stub: its self-test cannot "
                                       "be run\n"),
            std::string::npos)
      << listed.standardOutput;
  EXPECT_NE(listed.standardOutput.find("  archive       at offset " + std::to_string(stub.size()) + "\n"),
            std::string::npos)
      << listed.standardOutput;
  // Unwrapping must give back the exact archive bytes, which would differ if the archive's start
  // were taken even one byte off.
  ProcessResult unwrapped =
      runProcess({buildPath("meldix-list"), "--extract-archive", path, directory.file("kit.arc")});
  EXPECT_EQ(unwrapped.exitCode, 0) << unwrapped.standardError;
  EXPECT_EQ(readFile(directory.file("kit.arc")), textOf(archive));
}

// The data are a hole of 2 GiB and 16 bytes of text: a sparse file, and a
// CRC that the zero bytes leave at 0 until the text.
TEST(FileStub, AStoredMemberOfTwoGibibytesAndSixteenBytesPassesTheTest) {
  TemporaryDirectory directory;
  const uint64_t hole = uint64_t{1} << 31;
  const Bytes text = bytesOf("sixteen bytes...");
  // The record is made from the 16 text bytes alone, which gives it their CRC; its two sizes are
  // replaced below.
  MemberRecord record = memberRecord(2, "HUGE.DAT", text, text);
  // 2147483648 + 16 = 2147483664 fits an unsigned 32-bit field but exceeds the signed maximum of
  // 2147483647, so a reader using signed sizes would see a negative number.
  record.packedSize = static_cast<uint32_t>(hole + text.size());
  record.unpackedSize = record.packedSize;
  // An empty archive leaves just the stub, behind which the member header is appended by hand.
  Bytes head = selfExtractingFile({}, "HUGE.EXE");
  appendMemberHeader(head, record);
  Bytes tail = text;
  appendEndMarker(tail);
  const std::string path = directory.file("HUGE.EXE");
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(pwrite(descriptor, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  // Writing past the end leaves a gap of 2 GiB that reads as zeros, so the member's data start
  // right after the header without being written. The offset needs a 64-bit off_t.
  ASSERT_EQ(pwrite(descriptor, tail.data(), tail.size(), static_cast<off_t>(head.size() + hole)),
            static_cast<ssize_t>(tail.size()));
  close(descriptor);
  ProcessResult result = runProcess({buildPath("meldix"), path, "/T"});
  EXPECT_EQ(result.standardOutput, bannerText() + "\r\nTesting: " + path + std::string(1, '\0') +
                                       announceLine(" Extract", "HUGE.DAT") + " - okay");
  EXPECT_EQ(result.exitCode, 0);
  ProcessResult listed = runProcess({buildPath("meldix-list"), path});
  EXPECT_EQ(listed.exitCode, 0) << listed.standardOutput;
  EXPECT_NE(listed.standardOutput.find("  1 member, 2147483664 bytes packed from 2147483664\n"), std::string::npos)
      << listed.standardOutput;
}
