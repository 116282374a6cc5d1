// Every DOS call of a reference run fails in turn, each way it can fail, on
// the in-memory DOS. The reference extracts (or types, or tests, or extracts the
// members some file specifications name) members of every method whose
// encoder is ready through a small output buffer, so that each member is
// flushed in the middle of its decoding and once at its end, and one member
// overwrites an existing file after the question.
//
// What the failure of each call does, exactly; anything else is a fault:
//
// | call                         | fails (ERROR)                                | moves half or nothing          |
// |------------------------------|----------------------------------------------|--------------------------------|
// | display, read line, version  | nothing (results are not looked at)          | nothing                        |
// | close, resize                | nothing (close is ignored; resize tries the  | nothing                        |
// |                              | next smaller input buffer)                   |                                |
// | open of the container        | "Unable to open", exit 1                     | nothing                        |
// | open of an output file       | taken as "no such file": no question         | nothing                        |
// | device information           | taken as "no device": the existing output    | nothing                        |
// |                              | file is asked about, as it is anyway         |                                |
// | create                       | " - CREATE failed.", exit 1                  | nothing                        |
// | read                         | "I/O error reading from", exit 1             | half: nothing; none: the end   |
// |                              |                                              | of the file (bad signature,    |
// |                              |                                              | broken archive, a cut member,  |
// |                              |                                              | or the rest of a member read   |
// |                              |                                              | from behind the gap, until its |
// |                              |                                              | decoder finds the codes broken)|
// | seek                         | "I/O error reading from", exit 1             | nothing                        |
// | allocate                     | the plan steps the input buffer down and asks| nothing                        |
// |                              | again, which DOS grants: as the reference run|                                |
// | set date and time            | " - unable to set file datestamp", exit 0    | nothing                        |
// | write of a message           | the message is lost, exit unchanged          | the rest is lost               |
// | write of member data, into   | the write-error exit with F                  | what moved, then the write-    |
// | a file (a created one, or    |                                              | error exit with F              |
// | standard output under /P)    |                                              |                                |
// | write of member data, /P to  | as decode/Decoders.h states for a flush that | the rest of the buffer is      |
// | the console                  | fails, for the decoder that was storing      | lost, the CRC passes           |
//
// Every run ends with an exit code equal to the number of counted messages,
// and no file but the one being written differs from both its state before
// the run and its state after the reference run. Where the failure ends the
// run, nothing is read, written, created, stamped or closed behind it: the
// run only says so (a failed write to standard output has first asked
// whether that is the console).
//
// And where every call from some call on fails, as past the in-memory DOS's
// call limit, the run ends too, with what it wrote before that call.
#include <gtest/gtest.h>

#include <optional>

#include "tests/fuzz/CountedMessages.h"
#include "tests/fuzz/RunGuard.h"
#include "tests/unit/MemoryDosRunSupport.h"
#include "tools/common/Encoders.h"

namespace {

const std::string NUL(1, '\0');
const std::string SELF = std::string(TEST_PROGRAM_PATH) + NUL;
const std::string CRC_WARNING = "\a - WARNING: file CRC does not match!";
const std::string INVALID = "\r\n=== Invalid archive format!";
const std::string NO_MATCH = "\r\nNo matching file(s) found.\a";
const std::string QUESTION = "\r\n - file already exists. Overwrite it? (y/N) y\r\r\n";
const std::string EXISTING_NAME = "M2.TXT";
const Bytes EXISTING_CONTENT = bytesOf("the file before the run\r\n");

constexpr uint16_t SWEEP_BUFFER_PARAGRAPHS = 64;  // a 1,024-byte output buffer
constexpr uint16_t SWEEP_INPUT_LIMIT = 2048;
constexpr size_t SWEEP_MEMBER_SIZE = 1500;

std::string writeError(char letter) {
  return std::string("\a - error writing file, or disk full (") + letter + ").\r\n\a";
}

struct SweepMember {
  uint8_t method;
  std::string name;
  Bytes data;
};

// One member of every method, and method 7, which is refused and leaves an
// empty output.
std::vector<SweepMember> sweepMembers() {
  std::vector<SweepMember> members;
  for (uint8_t method : std::initializer_list<uint8_t>{1, 2, 3, 4, 5, 6, 8, 9}) {
    members.push_back({method, "M" + std::to_string(method) + ".TXT", sampleText(SWEEP_MEMBER_SIZE, method)});
  }
  members.push_back({7, "M7.TXT", {}});
  return members;
}

Bytes sweepArchive(const std::vector<SweepMember>& members) {
  ArchiveBuilder archive;
  for (const SweepMember& member : members) {
    Bytes packed = member.method == 7 ? Bytes{} : encoderFor(member.method)(member.data);
    archive.member(member.method, member.name, packed, member.data);
  }
  return archive.end().bytes();
}

// SELECT extracts the members that its file specifications name and passes
// the others by, reading headers in small pieces and seeking past the data.
// TYPE types into a redirected standard output, CONSOLE to the console.
enum class Mode { EXTRACT, TYPE, TEST, SELECT, CONSOLE };

const char* const MODE_TAILS[] = {"", " /P", " /T", " M1.TXT M3.TXT M5.TXT M7.TXT M8.TXT", " /P"};
const char* const MODE_NAMES[] = {"Extract", "Type", "Test", "Select", "Console"};

const char* modeName(Mode mode) { return MODE_NAMES[static_cast<int>(mode)]; }

MemoryDosSetup sweepSetup(Mode mode, const Bytes& archive) {
  MemoryDosSetup setup;
  setup.commandTail = MODE_TAILS[static_cast<int>(mode)];
  setup.programPath = TEST_PROGRAM_PATH;
  setup.files[TEST_PROGRAM_PATH] = selfExtractingFile(archive);
  setup.files[EXISTING_NAME] = EXISTING_CONTENT;
  setup.standardInput = "y\n";
  setup.largestBlockParagraphs = SWEEP_BUFFER_PARAGRAPHS;
  setup.inputBufferLimit = SWEEP_INPUT_LIMIT;
  setup.callLimit = 100000;
  setup.standardOutputIsDevice = mode == Mode::CONSOLE;
  return setup;
}

MemoryDosResult runGuarded(const MemoryDosSetup& setup) {
  RunGuard guard("fault sweep run", std::chrono::seconds(5));
  return runOnMemoryDos(setup);
}

// The reference run, what it has written before each of its calls, and which
// member each call belongs to.
struct Reference {
  Mode mode;
  std::vector<SweepMember> members;
  MemoryDosSetup setup;
  MemoryDosResult result;
  std::vector<std::string> before;  // before[i]: standard output before call i; one more entry for the end
  std::vector<int> memberOf;        // index of the member whose output is open at call i, or -1
};

Reference makeReference(Mode mode) {
  Reference reference;
  reference.mode = mode;
  reference.members = sweepMembers();
  reference.setup = sweepSetup(mode, sweepArchive(reference.members));
  MemoryDosSetup recording = reference.setup;
  recording.recordCalls = true;
  reference.result = runGuarded(recording);
  for (const MemoryDosCallRecord& call : reference.result.calls)
    reference.before.push_back(reference.result.standardOutput.substr(0, call.outputBefore));
  reference.before.push_back(reference.result.standardOutput);
  int member = -1;
  int displays = 0;
  for (const MemoryDosCallRecord& call : reference.result.calls) {
    for (size_t i = 0; call.call == DosCall::CREATE && i < reference.members.size(); ++i) {
      if (reference.members[i].name == call.path) member = static_cast<int>(i);
    }
    bool typing = mode == Mode::TYPE || mode == Mode::CONSOLE;
    if (typing && call.call == DosCall::DISPLAY && ++displays % 2 == 1) ++member;
    reference.memberOf.push_back(member);
  }
  return reference;
}

enum class FileRule {
  AS_REFERENCE,  // every file as after the reference run
  UP_TO_FAULT,   // the file being written may differ; every other one is as before the run or as after the reference
};

struct Expected {
  std::string transcript;
  int exitCode;
  FileRule files;
  bool endsRun = false;  // the failure ends the run: behind it only what it says reaches DOS
  // Where the decoder goes on behind a lost buffer: the typed data it goes on
  // with, which begin at transcript.size() - tail.size() and lose at least
  // the byte (or the rest of the run) whose store met the failed flush.
  std::string goesOn{};
  size_t tail = 0;
};

// The index of the last write of member data for the member of call k.
size_t lastDataWrite(const Reference& reference, size_t k) {
  size_t last = k;
  for (size_t i = k; i < reference.result.calls.size(); ++i) {
    if (reference.result.calls[i].fromBlock && reference.memberOf[i] == reference.memberOf[k]) last = i;
  }
  return last;
}

// What the run does when call k fails as kind says; nullopt where the
// outcome depends on what the read was for (a read that finds nothing).
std::optional<Expected> expectedFor(const Reference& reference, size_t k, FaultKind kind) {
  const MemoryDosCallRecord& call = reference.result.calls[k];
  const std::string& all = reference.result.standardOutput;
  const std::string& before = reference.before[k];
  const std::string own = all.substr(before.size(), reference.before[k + 1].size() - before.size());
  const std::string after = all.substr(reference.before[k + 1].size());
  bool error = kind == FaultKind::ERROR;
  Expected harmless{all, reference.result.exitCode, FileRule::AS_REFERENCE};
  auto fatal = [&](const std::string& ending) { return Expected{before + ending, 1, FileRule::UP_TO_FAULT, true}; };
  auto cut = [&] {
    size_t moved = kind == FaultKind::SHORT_COUNT ? own.size() / 2 : 0;
    return Expected{before + own.substr(0, moved) + after, reference.result.exitCode, FileRule::AS_REFERENCE};
  };
  switch (call.call) {
    case DosCall::DISPLAY:
    case DosCall::READ_LINE:
    case DosCall::VERSION:
    case DosCall::CLOSE:
    case DosCall::RESIZE:
    case DosCall::DEVICE_INFO: return harmless;  // of an existing output file, and after a failed write
    case DosCall::OPEN:
      if (!error) return harmless;
      if (call.path == TEST_PROGRAM_PATH) return fatal("\r\nUnable to open " + SELF + "\a");
      if (call.path == EXISTING_NAME)
        return Expected{before + all.substr(before.size() + QUESTION.size()), 0, FileRule::AS_REFERENCE};
      return harmless;
    case DosCall::CREATE: return error ? fatal(" - CREATE failed.\a") : harmless;
    case DosCall::MAKE_FOLDER: return harmless;  // the swept archive has no folders: FolderOutputTest
    case DosCall::SEEK: return error ? fatal("\r\nI/O error reading from " + SELF + "\a") : harmless;
    case DosCall::ALLOCATE: return harmless;
    case DosCall::SET_TIME:
      if (!error) return harmless;
      return Expected{before + " - unable to set file datestamp" + all.substr(before.size()), 0,
                      FileRule::AS_REFERENCE};
    case DosCall::READ: {
      if (error) return fatal("\r\nI/O error reading from " + SELF + "\a");
      if (kind == FaultKind::SHORT_COUNT) return harmless;
      bool first = true;
      for (size_t i = 0; i < k; ++i) first = first && reference.result.calls[i].call != DosCall::READ;
      if (first) return fatal("\r\nBad header signature on " + SELF + "\a");
      return std::nullopt;
    }
    case DosCall::WRITE: {
      if (!call.fromBlock) return cut();
      // Into a file, a created one or a redirected standard output: what it
      // took, then the write error.
      if (reference.mode != Mode::CONSOLE) {
        size_t moved = kind == FaultKind::SHORT_COUNT ? own.size() / 2 : 0;
        return fatal(own.substr(0, moved) + writeError('F'));
      }
      // The console may take less; the CRC covers the whole buffer.
      if (!error) return cut();
      // The console refused the write: the buffer is dropped and the flush
      // fails, which each decoder meets in its own way.
      uint8_t method = reference.members[reference.memberOf[k]].method;
      size_t last = lastDataWrite(reference, k);
      bool atMemberEnd = last == k;
      const char letter = method <= 2 ? '1' : method == 3 ? '3' : method == 4 ? '4' : 0;
      if (!atMemberEnd && letter != 0) return fatal(writeError(letter));
      const std::string& memberEnd = reference.before[last + 1];
      std::string rest = CRC_WARNING + all.substr(memberEnd.size());
      if (atMemberEnd || (method != 5 && method != 6)) return Expected{before + rest, 1, FileRule::UP_TO_FAULT};
      std::string goesOn =
          all.substr(reference.before[k + 1].size(), memberEnd.size() - reference.before[k + 1].size());
      return Expected{before + rest, 1, FileRule::UP_TO_FAULT, false, goesOn, rest.size()};
    }
  }
  return harmless;
}

// A read that finds nothing in the middle of the file: the archive is broken
// there, or the member being decoded is cut and the run goes on behind it.
// The reads after it go on where it stood, so a member may also be decoded
// from the wrong place behind the gap, until its decoder finds the codes
// broken and ends the run.
const std::string DECODER_ENDINGS[] = {"\a - ERROR: invalid file codes", "\r\nAbort: Stack overflow",
                                       " - invalid decode tree count\a"};

void checkReadFindingNothing(const Reference& reference, size_t k, const MemoryDosResult& result) {
  const std::string& before = reference.before[k];
  const std::string& output = result.standardOutput;
  ASSERT_EQ(output.substr(0, before.size()), before);
  std::string caused = output.substr(before.size());
  if (caused.rfind(INVALID, 0) == 0) {
    EXPECT_TRUE(caused == INVALID || caused == INVALID + NO_MATCH) << caused;
    return;
  }
  for (const std::string& ending : DECODER_ENDINGS) {
    if (caused.size() >= ending.size() && caused.compare(caused.size() - ending.size(), ending.size(), ending) == 0) {
      EXPECT_EQ(result.exitCode, 1) << caused;
      return;
    }
  }
  size_t warning = caused.find(CRC_WARNING);
  ASSERT_NE(warning, std::string::npos) << caused;
  std::string rest = caused.substr(warning + CRC_WARNING.size());
  const std::string& all = reference.result.standardOutput;
  EXPECT_TRUE(all.size() >= rest.size() && all.compare(all.size() - rest.size(), rest.size(), rest) == 0)
      << "the run behind the cut member differs from the reference: " << rest;
  EXPECT_EQ(result.exitCode, 1);
}

// The file being written at call k: the one created last up to there.
std::string fileBeingWritten(const Reference& reference, size_t k) {
  std::string path;
  for (size_t i = 0; i <= k; ++i) {
    if (reference.result.calls[i].call == DosCall::CREATE) path = reference.result.calls[i].path;
  }
  return path;
}

void checkFiles(const Reference& reference, size_t k, FileRule rule, const MemoryDosResult& result) {
  if (rule == FileRule::AS_REFERENCE) {
    EXPECT_EQ(result.files, reference.result.files);
    return;
  }
  std::string writing = fileBeingWritten(reference, k);
  std::map<std::string, Bytes> paths = reference.result.files;
  paths.insert(result.files.begin(), result.files.end());
  for (const auto& [path, ignored] : paths) {
    if (path == writing) continue;
    auto now = result.files.find(path);
    auto after = reference.result.files.find(path);
    auto beforeRun = reference.setup.files.find(path);
    bool asAfter = now != result.files.end() && after != reference.result.files.end() && now->second == after->second;
    bool asBefore = now == result.files.end()
                        ? beforeRun == reference.setup.files.end()
                        : beforeRun != reference.setup.files.end() && now->second == beforeRun->second;
    EXPECT_TRUE(asAfter || asBefore) << path << " changed";
  }
  EXPECT_EQ(result.files.at(TEST_PROGRAM_PATH), reference.setup.files.at(TEST_PROGRAM_PATH));
}

const char* callName(DosCall call) {
  static const char* const NAMES[] = {
      "display", "read line",          "version",  "create", "make folder",      "open", "close", "read", "write",
      "seek",    "device information", "allocate", "resize", "set date and time"};
  static_assert(sizeof NAMES / sizeof NAMES[0] == static_cast<int>(DosCall::SET_TIME) + 1);
  return NAMES[static_cast<int>(call)];
}

const char* kindName(FaultKind kind) {
  return kind == FaultKind::ERROR ? "fails" : kind == FaultKind::SHORT_COUNT ? "moves half" : "moves nothing";
}

class FaultSweep : public testing::TestWithParam<Mode> {};

TEST_P(FaultSweep, EveryCallFailingEveryWayEndsAsItsTableSays) {
  Reference reference = makeReference(GetParam());
  ASSERT_EQ(reference.result.exitCode, 0) << reference.result.standardOutput;
  ASSERT_GT(reference.members.size(), 3u);
  if (GetParam() == Mode::EXTRACT) {
    ASSERT_NE(reference.result.standardOutput.find(QUESTION), std::string::npos);
    ASSERT_EQ(reference.result.files.at(EXISTING_NAME), reference.members[1].data);
  }
  if (GetParam() == Mode::SELECT) {
    ASSERT_EQ(reference.result.files.at(EXISTING_NAME), EXISTING_CONTENT);
    ASSERT_EQ(reference.result.files.count("M3.TXT"), 1u);
    ASSERT_EQ(reference.result.files.count("M4.TXT"), 0u);
  }
  for (size_t k = 0; k < reference.result.calls.size(); ++k) {
    for (FaultKind kind : {FaultKind::ERROR, FaultKind::SHORT_COUNT, FaultKind::ZERO_COUNT}) {
      const MemoryDosCallRecord& call = reference.result.calls[k];
      SCOPED_TRACE(std::string(modeName(GetParam())) + ": call " + std::to_string(k) + " (" + callName(call.call) +
                   (call.fromBlock ? ", member data" : "") + (call.path.empty() ? "" : " " + call.path) + ") " +
                   kindName(kind));
      MemoryDosSetup setup = reference.setup;
      setup.faultAnyCall = true;
      setup.faultIndex = static_cast<uint32_t>(k);
      setup.faultKind = kind;
      setup.recordCalls = true;
      MemoryDosResult result = runGuarded(setup);
      ASSERT_FALSE(result.stoppedAtCallLimit);
      EXPECT_EQ(static_cast<size_t>(result.exitCode), countedMessages(result.standardOutput));
      std::optional<Expected> expected = expectedFor(reference, k, kind);
      if (expected && expected->endsRun) {
        for (size_t i = k + 1; i < result.calls.size(); ++i) {
          const MemoryDosCallRecord& behind = result.calls[i];
          // A failed write of member data to standard output asks first
          // whether that is the console, which may take less.
          bool says = behind.call == DosCall::DISPLAY ||
                      ((behind.call == DosCall::WRITE || behind.call == DosCall::DEVICE_INFO) && behind.handle == 1);
          EXPECT_TRUE(says) << "call " << i << " behind the failure: " << callName(behind.call) << " " << behind.path;
        }
      }
      if (expected && !expected->goesOn.empty()) {
        const std::string& output = result.standardOutput;
        size_t head = expected->transcript.size() - expected->tail;
        ASSERT_GE(output.size(), expected->transcript.size());
        EXPECT_EQ(output.substr(0, head), expected->transcript.substr(0, head));
        EXPECT_EQ(output.substr(output.size() - expected->tail), expected->transcript.substr(head));
        std::string typed = output.substr(head, output.size() - expected->transcript.size());
        EXPECT_LT(typed.size(), expected->goesOn.size());
        EXPECT_EQ(expected->goesOn.substr(expected->goesOn.size() - typed.size()), typed);
        EXPECT_EQ(result.exitCode, expected->exitCode);
        checkFiles(reference, k, expected->files, result);
      } else if (expected) {
        EXPECT_EQ(result.standardOutput, expected->transcript);
        EXPECT_EQ(result.exitCode, expected->exitCode);
        checkFiles(reference, k, expected->files, result);
      } else {
        checkReadFindingNothing(reference, k, result);
        checkFiles(reference, k, FileRule::UP_TO_FAULT, result);
      }
    }
  }
}

// Past the call limit every call fails and writes nothing, as the fuzzer's
// hang guard has it: the run still ends, whatever call the limit falls on,
// with what it wrote before that call, and it writes no file that the
// reference run does not write.
TEST_P(FaultSweep, EveryRunEndsWhenEveryCallFromSomeCallOnFails) {
  Reference reference = makeReference(GetParam());
  ASSERT_EQ(reference.result.exitCode, 0) << reference.result.standardOutput;
  // A limit of k lets calls 0 to k - 1 through; 0 is no limit.
  for (size_t k = 1; k < reference.result.calls.size(); ++k) {
    SCOPED_TRACE(std::string(modeName(GetParam())) + ": calls from " + std::to_string(k) + " (" +
                 callName(reference.result.calls[k].call) + ") on fail");
    MemoryDosSetup setup = reference.setup;
    setup.callLimit = static_cast<uint32_t>(k);
    MemoryDosResult result = runGuarded(setup);
    EXPECT_TRUE(result.stoppedAtCallLimit);
    EXPECT_GE(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, reference.before[k]);
    checkFiles(reference, k, FileRule::UP_TO_FAULT, result);
  }
}

std::string modeCaseName(const testing::TestParamInfo<Mode>& mode) { return modeName(mode.param); }

INSTANTIATE_TEST_SUITE_P(Modes, FaultSweep,
                         testing::Values(Mode::EXTRACT, Mode::TYPE, Mode::TEST, Mode::SELECT, Mode::CONSOLE),
                         modeCaseName);

}  // namespace
