#include "tools/common/StubTest.h"

#include <algorithm>
#include <optional>

#include "archive/InputStream.h"
#include "output/OutputName.h"
#include "platform/memory/MemoryDos.h"
#include "platform/stubs/StubImage.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"
#include "runctl/LoadImage.h"
#include "runctl/MethodTable.h"

namespace {

const char CHECK_PATH[] = "C:\\CHECK.EXE";

// Decoding makes about one DOS call per 16 KB read; this bound only stops a
// run that would never end.
constexpr uint32_t CALLS_PER_BYTE_DIVISOR = 256;
constexpr uint32_t BASE_CALL_LIMIT = 1000000;

// The load image that the file's MZ header declares, which the archive starts
// behind, as the host build takes it; 0 when the header declares none.
uint32_t declaredImageLength(const MemoryDosServedFile& file) {
  uint8_t head[MZ_LAYOUT_READ_SIZE] = {};
  if (file.size < sizeof head) return 0;
  file.read(0, head, sizeof head);
  LoadImageLayout layout{};
  return readLoadImageLayout(head, layout) == Status::FAILED ? 0 : layout.imageLength;
}

const char TEST_OPTIONS[] = " /T /Q";
const char EXTRACT_OPTIONS[] = " /Q";

// The stub started on the file as "CHECK /T /Q" (or with other options), with
// the password as a /G word; the file is read in place, never copied.
MemoryDosSetup runOf(const MemoryDosServedFile& selfExtractingFile, const char* options,
                     const std::string& typedPassword) {
  MemoryDosSetup setup;
  setup.stubImageLength = declaredImageLength(selfExtractingFile);
  setup.programPath = CHECK_PATH;
  setup.commandTail = options;
  if (!typedPassword.empty()) setup.commandTail += " /G" + typedPassword.substr(0, MAX_PASSWORD_CHARACTERS);
  setup.callLimit = BASE_CALL_LIMIT + selfExtractingFile.size / CALLS_PER_BYTE_DIVISOR;
  setup.servedFiles[CHECK_PATH] = selfExtractingFile;
  return setup;
}

}  // namespace

StubTest runStubTest(const Bytes& selfExtractingFile, const std::string& typedPassword) {
  MemoryDosServedFile served;
  served.size = static_cast<uint32_t>(selfExtractingFile.size());
  served.read = [&](uint32_t offset, uint8_t* into, uint16_t count) {
    std::copy_n(selfExtractingFile.begin() + offset, count, into);
  };
  return runStubTest(served, typedPassword);
}

StubTest runStubTest(const MemoryDosServedFile& selfExtractingFile, const std::string& typedPassword) {
  MemoryDosSetup setup = runOf(selfExtractingFile, TEST_OPTIONS, typedPassword);
  StubTest test;
  // Each member goes from DECODING (its announce line) to its verdict (the
  // line behind it); every change to a verdict is one member's.
  MemberOutcome seen = MemberOutcome::NONE;
  setup.onStandardOutput = [&](const std::string&) {
    const MemberOutcome outcome = runResult.memberOutcome;
    if (outcome != seen && (outcome == MemberOutcome::CRC_MATCHES || outcome == MemberOutcome::CRC_DIFFERS))
      test.verdicts.push_back(outcome);
    seen = outcome;
    return false;
  };
  MemoryDosResult result = runOnMemoryDos(setup);
  test.exitCode = result.stoppedAtCallLimit ? -1 : result.exitCode;
  const std::string containerLine = std::string("\r\nTesting: ") + CHECK_PATH + std::string(1, '\0');
  size_t at = result.standardOutput.find(containerLine);
  test.transcript =
      at == std::string::npos ? result.standardOutput : result.standardOutput.substr(at + containerLine.size());
  return test;
}

std::string announceLineFor(uint8_t method, const uint8_t* nameField) {
  std::string line = "\r\n";
  line.append(METHOD_TABLE[method <= MAX_METHOD ? method : 0].verb, VERB_SIZE);
  line += "ing > ";
  bool ended = false;
  for (size_t i = 0; i < NAME_FIELD_SIZE; ++i) {
    uint8_t character = nameField[i];
    ended = ended || character == 0;
    line += ended ? '\0' : shownNameCharacter(character);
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
    if (blank && (text.empty() || text.back() == ' ')) continue;
    text += blank ? ' ' : character;
  }
  text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  if (text.rfind("- ", 0) == 0) text.erase(0, 2);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string messageText(const char* message) {
  std::string text;
  for (const char* at = message; static_cast<uint8_t>(*at) != MESSAGE_END; ++at) text += *at;
  return text;
}

namespace {

// Stands between the core and the caller's sink, to learn where the decoder
// stopped and how much it wrote: the core closes the member's file right
// after its last write and before it compares the CRC, so the input stream
// stands where the decoder left it.
class ClosingWatch final : public MemoryDosFileSink {
 public:
  explicit ClosingWatch(MemoryDosFileSink& sink) : sink_(sink) {}
  bool create(const char* path) override { return sink_.create(path); }
  uint16_t write(const uint8_t* bytes, uint16_t count) override {
    uint16_t taken = sink_.write(bytes, count);
    writtenBytes += taken;
    return taken;
  }
  bool setDateTime(uint16_t date, uint16_t time) override { return sink_.setDateTime(date, time); }
  void close() override {
    sink_.close();
    closed = true;
    closedAt = nextInputOffset();
  }

  bool closed = false;
  uint32_t closedAt = 0;      // the probe's input offset at the close
  uint64_t writtenBytes = 0;  // what the sink took of the member's data

 private:
  MemoryDosFileSink& sink_;
};

// Runs the member on its own, behind this build's first stub: with /T, or
// extracted to a file that goes to `extractTo`. The member loop gives its
// verdict as a value in the run state: under /T it is set at the verdict's
// line; extracting, a matching CRC writes nothing, so the verdict is the value
// at the first write behind the close (or at the run's end), and the decoder
// stopped where the file was closed.
MemberDecoding probeMember(ByteView file, const MemberEntry& member, const std::string& typedPassword,
                           MemoryDosFileSink* extractTo, const ReadingProgress& reading) {
  // The probe: this build's first stub, then the member's header and data
  // read in place from the file.
  const EmbeddedStub& stub = EMBEDDED_STUBS[0];
  const uint64_t probeHeader = stub.fileSize;
  uint64_t end = std::min<uint64_t>(file.size(), member.dataStart + member.packedSize);
  MemoryDosServedFile probe;
  probe.size = static_cast<uint32_t>(probeHeader + (end - member.headerOffset));
  probe.read = [&](uint32_t offset, uint8_t* into, uint16_t count) {
    size_t fromStub = offset < probeHeader ? std::min<size_t>(count, probeHeader - offset) : 0;
    std::copy_n(stub.file + offset, fromStub, into);
    std::copy_n(file.begin() + static_cast<ptrdiff_t>(member.headerOffset + offset + fromStub - probeHeader),
                count - fromStub, into + fromStub);
    if (reading) reading(member.headerOffset + offset + count - probeHeader);
  };
  MemoryDosSetup setup = runOf(probe, extractTo == nullptr ? TEST_OPTIONS : EXTRACT_OPTIONS, typedPassword);
  std::optional<ClosingWatch> watch;
  if (extractTo != nullptr) setup.fileSink = &watch.emplace(*extractTo);
  MemberDecoding decoding;
  // The member loop says where it stands: its first write while DECODING is
  // the announce line (the header read whole), the first once the CRC is
  // judged is the verdict. With /Q no bell comes between.
  bool announced = false;
  unsigned writesBehind = 0;
  std::string behind;
  auto stopAt = [&](uint32_t probeOffset) { decoding.stopOffset = member.headerOffset + (probeOffset - probeHeader); };
  auto judged = [](MemberOutcome outcome) {
    return outcome == MemberOutcome::CRC_MATCHES || outcome == MemberOutcome::CRC_DIFFERS;
  };
  setup.onStandardOutput = [&](const std::string& written) {
    const MemberOutcome outcome = runResult.memberOutcome;
    if (!announced) {
      announced =
          outcome == MemberOutcome::DECODING && nextInputOffset() == probeHeader + memberHeaderSize(member.method);
      return false;
    }
    if (watch && watch->closed) {
      // Extracting, the member is judged once its file is closed: the first
      // write behind that is the CRC warning, or after a match whatever the
      // stub meets next in the probe, which ends behind the member's data (a
      // header there is announced as the next member, DECODING again).
      decoding.verdictReached = true;
      decoding.crcMatches = outcome != MemberOutcome::CRC_DIFFERS;
      if (!decoding.crcMatches) behind += written;
      stopAt(watch->closedAt);
      return true;
    }
    behind += written;
    ++writesBehind;
    if (watch || !judged(outcome)) return false;
    decoding.verdictReached = true;
    decoding.crcMatches = outcome == MemberOutcome::CRC_MATCHES;
    stopAt(nextInputOffset());
    return true;
  };
  MemoryDosResult result = runOnMemoryDos(setup);
  if (watch && watch->closed && announced && !decoding.verdictReached && judged(runResult.memberOutcome)) {
    decoding.verdictReached = true;
    decoding.crcMatches = runResult.memberOutcome == MemberOutcome::CRC_MATCHES;
    stopAt(watch->closedAt);
  }
  // Under /T the verdict is the one line behind the announce line; a file
  // extracted with a matching CRC has nothing behind it.
  decoding.passed = decoding.crcMatches && writesBehind == (watch ? 0u : 1u);
  // The stub never looks at the unpacked size; a member that decodes to
  // another size than its header gives is damage all the same.
  decoding.decodedSize = watch ? watch->writtenBytes : result.droppedBytes;
  const bool sizeDiffers = decoding.verdictReached && decoding.decodedSize != member.unpackedSize;
  if (decoding.passed && sizeDiffers) {
    decoding.passed = false;
    decoding.text = "decodes to " + std::to_string(decoding.decodedSize) + " bytes; the header says " +
                    std::to_string(member.unpackedSize);
  } else if (decoding.passed) {
    decoding.text = "okay";
  } else if (result.stoppedAtCallLimit) {
    decoding.text = "the stub did not finish decoding it";
  } else {
    decoding.text = verdictText(behind);
    if (decoding.text.empty()) decoding.text = "the stub counted " + std::to_string(result.exitCode) + " errors";
  }
  return decoding;
}

}  // namespace

MemberDecoding decodeMember(ByteView file, const MemberEntry& member, const std::string& typedPassword,
                            const ReadingProgress& reading) {
  return probeMember(file, member, typedPassword, nullptr, reading);
}

MemberDecoding extractMember(ByteView file, const MemberEntry& member, const std::string& typedPassword,
                             MemoryDosFileSink& sink) {
  return probeMember(file, member, typedPassword, &sink, ReadingProgress());
}

ArchiveWalk walkAsTheStub(ByteView file, uint64_t archiveOffset, const std::string& typedPassword, bool decodeEvery) {
  return walkArchive(
      file, archiveOffset, inspectStub(file).selfName,
      [&](const MemberEntry& member) { return decodeMember(file, member, typedPassword); }, decodeEvery);
}

std::string plainWalkProblem(const ArchiveWalk& walk, size_t writtenMembers) {
  for (const Finding& finding : walk.findings) {
    if (finding.damage) return "at offset " + std::to_string(finding.offset) + ": " + finding.message;
  }
  if (!walk.endFound) return "the stub finds no end marker";
  if (walk.members.size() != writtenMembers) {
    return "the stub finds " + std::to_string(walk.members.size()) + " members where " +
           std::to_string(writtenMembers) + " were written";
  }
  return "";
}

bool passwordFitsCommandLine(const std::string& typedPassword, std::string& reason) {
  if (typedPassword.empty()) {
    reason = "the password is empty";
    return false;
  }
  for (unsigned char character : typedPassword) {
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
