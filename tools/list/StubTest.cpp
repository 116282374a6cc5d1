/*
 * Runs a self-extracting file on the fake DOS and judges archive members by what the stub prints.
 * testMember copies one member out of a walked file, puts it behind the built-in stub and hands
 * the image to runStubTest, which returns the exit code and the text behind the container line.
 * That text is compared byte for byte with the line announceLineFor rebuilds, so the two must stay
 * in step with the stub's output. verdictText turns whatever else was written into one line for a
 * message.
 */
#include "tools/list/StubTest.h"

#include <algorithm>

#include "dos/fake/FakeDos.h"
#include "runctl/MethodTable.h"
#include "tools/common/StubImage.h"

namespace {

const char CHECK_PATH[] = "C:\\CHECK.EXE";
const std::string OKAY = " - okay";

// Decoding makes about one DOS call per 16 KB read; this bound only stops a
// run that would never end.
constexpr uint32_t CALLS_PER_BYTE_DIVISOR = 256;
constexpr uint32_t BASE_CALL_LIMIT = 1000000;

}  // namespace

StubTest runStubTest(const Bytes& selfExtractingFile, const std::string& password) {
  FakeSetup setup;
  setup.programPath = CHECK_PATH;
  setup.commandTail = " /T /Q";
  if (!password.empty()) setup.commandTail += " /G" + password.substr(0, MAX_PASSWORD_CHARACTERS);
  setup.files[CHECK_PATH] = selfExtractingFile;
  // The limit grows with the file: 1 MiB gets 1000000 + 4096 calls.
  setup.callLimit = BASE_CALL_LIMIT + static_cast<uint32_t>(selfExtractingFile.size() / CALLS_PER_BYTE_DIVISOR);
  FakeResult result = runOnFakeDos(setup);
  StubTest test;
  // An exit code from a run cut off at the limit means nothing, so -1 replaces it; testMember
  // looks for a negative code before it reads the transcript.
  test.exitCode = result.stoppedAtCallLimit ? -1 : result.exitCode;
  const std::string containerLine = std::string("\r\nTesting: ") + CHECK_PATH + std::string(1, '\0');
  size_t at = result.standardOutput.find(containerLine);
  // Without the container line the whole output is kept, so that a message written before it still
  // reaches the user.
  test.transcript =
      at == std::string::npos ? result.standardOutput : result.standardOutput.substr(at + containerLine.size());
  return test;
}

std::string announceLineFor(uint8_t method, const uint8_t* nameField) {
  std::string line = "\r\n";
  line.append(METHOD_TABLE[method <= MAX_METHOD ? method : 0].verb, VERB_SIZE);
  line += "ing > ";
  bool ended = false;
  for (size_t i = 0; i < ARCHIVE_NAME_SIZE; ++i) {
    uint8_t character = nameField[i];
    // Whatever stands behind the first zero is shown as zeros too, so leftover bytes in the field
    // do not spoil the comparison.
    ended = ended || character == 0;
    line += ended ? '\0' : (character < 0x20 || character == 0x7F) ? '?' : static_cast<char>(character);
  }
  return line;
}

std::string methodVerb(uint8_t method) {
  if (method == 0 || method > MAX_METHOD) return "";
  std::string verb(METHOD_TABLE[method].verb, VERB_SIZE);
  return verb.substr(verb.find_first_not_of(' '));
}

std::string verdictText(const std::string& written) {
  std::string text;
  for (char character : written) {
    if (character == '\a') continue;
    bool blank = character == '\r' || character == '\n' || character == '\0';
    // A run of line breaks and zeros becomes one blank: "\r\n - bad\r\n" grows to " - bad ", and
    // the trimming below leaves "bad".
    if (blank && (text.empty() || text.back() == ' ')) continue;
    text += blank ? ' ' : character;
  }
  text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  if (text.rfind("- ", 0) == 0) text.erase(0, 2);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

MemberVerdict testMember(const Bytes& file, const MemberEntry& member, const std::string& password) {
  Bytes single(STUB_FILE, STUB_FILE + STUB_FILE_SIZE);
  uint64_t end = std::min<uint64_t>(file.size(), member.dataStart + member.packedSize);
  single.insert(single.end(), file.begin() + static_cast<ptrdiff_t>(member.headerOffset),
                file.begin() + static_cast<ptrdiff_t>(end));
  // Data cut short by the end of the file gets no marker, as the stub would read the marker's
  // bytes as more of that data.
  if (member.dataComplete) appendEndMarker(single);
  StubTest test = runStubTest(single, password);
  MemberVerdict verdict;
  if (test.exitCode < 0) {
    verdict.text = "the stub did not finish decoding it";
    return verdict;
  }
  const std::string announce = announceLineFor(member.method, member.nameField);
  std::string behind =
      test.transcript.rfind(announce, 0) == 0 ? test.transcript.substr(announce.size()) : test.transcript;
  verdict.passed = test.exitCode == 0 && behind == OKAY;
  verdict.text = verdict.passed ? "okay" : verdictText(behind);
  if (verdict.text.empty()) verdict.text = "the stub counted " + std::to_string(test.exitCode) + " errors";
  return verdict;
}

bool passwordFitsCommandLine(const std::string& password, std::string& reason) {
  if (password.empty()) {
    reason = "the password is empty";
    return false;
  }
  for (unsigned char character : password) {
    if (character == ' ') {
      reason = "the password holds a blank, which ends the /G word on a DOS command line";
      return false;
    }
    if (character < 0x20 || character >= 0x7F) {
      reason = "the password holds a byte outside printable ASCII, which a DOS user cannot be sure to type the same";
      return false;
    }
    if (character == '<' || character == '>' || character == '|') {
      reason = std::string("the password holds '") + static_cast<char>(character) +
               "', which COMMAND.COM takes for redirection before the program sees it";
      return false;
    }
  }
  return true;
}
