#include "tools/common/StubTest.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>

#include "archive/InputStream.h"
#include "output/OutputName.h"
#include "platform/memory/MemoryDos.h"
#include "platform/stubs/StubImage.h"
#include "runbase/MemberObserver.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"
#include "runctl/LoadImage.h"
#include "runctl/MethodTable.h"
#include "runctl/RunControl.h"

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

namespace {

// The whole-file test in progress, for its observer.
StubTest* testInProgress = nullptr;

void recordTestedMember(const ObservedMember& member) {
  testInProgress->members.push_back(StubTestMember{*member.header, member.verdict, member.saidMore});
}

void recordTestEnd(const ObservedEnd& end) { testInProgress->endMarker = end.endMarker; }

void passMarkOver(uint32_t, uint8_t) {}

const MemberObserver TEST_OBSERVER = {recordTestedMember, passMarkOver, recordTestEnd, nullptr};

}  // namespace

StubTest runStubTest(const MemoryDosServedFile& selfExtractingFile, const std::string& typedPassword) {
  MemoryDosSetup setup = runOf(selfExtractingFile, TEST_OPTIONS, typedPassword);
  // The stub has written its banner and its "Testing: " line when it first
  // reads its own file, for the MZ signature.
  std::optional<size_t> containerLineEnd;
  MemoryDosServedFile watched = selfExtractingFile;
  watched.read = [&](uint32_t offset, uint8_t* into, uint16_t count) {
    if (!containerLineEnd) containerLineEnd = memoryDosResultSoFar().standardOutput.size();
    selfExtractingFile.read(offset, into, count);
  };
  setup.servedFiles[CHECK_PATH] = watched;
  StubTest test;
  testInProgress = &test;
  memberObserver = &TEST_OBSERVER;
  MemoryDosResult result = runOnMemoryDos(setup);
  memberObserver = nullptr;
  testInProgress = nullptr;
  test.exitCode = result.stoppedAtCallLimit ? -1 : result.exitCode;
  test.transcript = result.standardOutput.substr(containerLineEnd.value_or(0));
  return test;
}

std::string announceLineFor(uint8_t method, const uint8_t* nameField) {
  char line[ANNOUNCE_LINE_SIZE];
  char fileName[NAME_FIELD_SIZE];
  copyAnnounceLineTemplate(line);
  fillAnnounceName(line, nameField, fileName);
  fillAnnounceVerb(line, method <= MAX_METHOD ? method : 0);
  return std::string(line, ANNOUNCE_LINE_SIZE - 1);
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

// Stands between the core and the caller's sink, to count what the decoder
// wrote into the member's file.
class CountingWatch final : public MemoryDosFileSink {
 public:
  explicit CountingWatch(MemoryDosFileSink& sink) : sink_(sink) {}
  bool create(const char* path) override { return sink_.create(path); }
  uint16_t write(const uint8_t* bytes, uint16_t count) override {
    uint16_t taken = sink_.write(bytes, count);
    writtenBytes += taken;
    return taken;
  }
  bool setDateTime(uint16_t date, uint16_t time) override { return sink_.setDateTime(date, time); }
  void close() override { sink_.close(); }

  uint64_t writtenBytes = 0;  // what the sink took of the member's data

 private:
  MemoryDosFileSink& sink_;
};

// The one member a probe runs, as the member loop reported it.
struct ProbedMember {
  bool reported = false;
  MemberVerdict verdict = MemberVerdict::NOT_SELECTED;
  uint32_t headerStart = NO_OFFSET;  // probe offsets
  uint32_t stopOffset = NO_OFFSET;
  bool saidMore = false;
  size_t transcriptTo = 0;  // standard output up to the report
};

ProbedMember* probeInProgress = nullptr;

// The probe holds that one member: the loop stops behind it.
void recordProbedMember(const ObservedMember& observed) {
  ProbedMember& probed = *probeInProgress;
  if (probed.reported) return;
  probed = ProbedMember{true,
                        observed.verdict,
                        observed.place->headerStart,
                        observed.stopOffset,
                        observed.saidMore,
                        memoryDosResultSoFar().standardOutput.size()};
  memberLoopStopRequested = true;
}

void endUnseen(const ObservedEnd&) {}

const MemberObserver PROBE_OBSERVER = {recordProbedMember, passMarkOver, endUnseen, nullptr};

// Runs the member on its own, behind this build's first stub: with /T, or
// extracted to a file that goes to `extractTo`; the member loop gives its
// verdict and where its decoder stopped, and stops behind it.
MemberDecoding probeMember(ByteView file, const MemberEntry& member, const std::string& typedPassword,
                           MemoryDosFileSink* extractTo, const ReadingProgress& reading) {
  // The probe: this build's first stub, then the member's header and data
  // read in place from the file. The stub has written its banner and its
  // container line when it first reads the probe.
  const EmbeddedStub& stub = EMBEDDED_STUBS[0];
  const uint64_t probeHeader = stub.fileSize;
  uint64_t end = std::min<uint64_t>(file.size(), member.dataStart + member.packedSize);
  bool running = false;
  std::optional<size_t> containerLineEnd;
  MemoryDosServedFile probe;
  probe.size = static_cast<uint32_t>(probeHeader + (end - member.headerOffset));
  probe.read = [&](uint32_t offset, uint8_t* into, uint16_t count) {
    if (running && !containerLineEnd) containerLineEnd = memoryDosResultSoFar().standardOutput.size();
    size_t fromStub = offset < probeHeader ? std::min<size_t>(count, probeHeader - offset) : 0;
    std::copy_n(stub.file + offset, fromStub, into);
    std::copy_n(file.begin() + static_cast<ptrdiff_t>(member.headerOffset + offset + fromStub - probeHeader),
                count - fromStub, into + fromStub);
    if (reading) reading(member.headerOffset + offset + count - probeHeader);
  };
  MemoryDosSetup setup = runOf(probe, extractTo == nullptr ? TEST_OPTIONS : EXTRACT_OPTIONS, typedPassword);
  std::optional<CountingWatch> watch;
  if (extractTo != nullptr) setup.fileSink = &watch.emplace(*extractTo);
  ProbedMember probed;
  probeInProgress = &probed;
  memberObserver = &PROBE_OBSERVER;
  running = true;
  MemoryDosResult result = runOnMemoryDos(setup);
  memberObserver = nullptr;
  probeInProgress = nullptr;
  MemberDecoding decoding;
  // The member judged is the probe's own: its header where the probe puts it.
  decoding.verdictReached =
      probed.reported && probed.headerStart == probeHeader &&
      (probed.verdict == MemberVerdict::CRC_MATCHES || probed.verdict == MemberVerdict::CRC_DIFFERS);
  decoding.crcMatches = decoding.verdictReached && probed.verdict == MemberVerdict::CRC_MATCHES;
  if (decoding.verdictReached) decoding.stopOffset = member.headerOffset + (probed.stopOffset - probeHeader);
  decoding.passed = decoding.crcMatches && !probed.saidMore;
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
    // What the stub wrote behind the member's announce line, up to its
    // verdict or the run's end.
    const std::string& output = result.standardOutput;
    const size_t announced = containerLineEnd.value_or(0) + announceLineFor(member.method, member.name).size();
    const size_t from = std::min(output.size(), announced);
    const size_t to = decoding.verdictReached ? std::max(from, probed.transcriptTo) : output.size();
    decoding.text = verdictText(output.substr(from, to - from));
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

// ---- the archive walked by the core's own member loop ----

namespace {

// A header scan and the header it finds may take at most one input buffer's
// worth of bytes; with the memory the in-memory DOS grants the buffer is
// 16 KB.
constexpr uint64_t HEADER_BUDGET = MAX_INPUT_BUFFER_SIZE;

std::string number(uint64_t value) { return std::to_string(value); }

// The members whose packed data may still hold a later header, in walk
// order, by their index in the walk. Each header the walk meets lies behind
// where every member walked so far begins its data, and the headers come at
// growing offsets; so a member whose data end at or before a header can hold
// no later one either, and goes for good. Each member goes once: the walk
// stays linear however many members there are.
class OpenMembers {
 public:
  void add(size_t index, const MemberEntry& member) {
    members_.push_back({index, member.dataStart + member.packedSize});
  }
  // The first member walked whose packed data hold the offset, if any.
  std::optional<size_t> holding(uint64_t offset) {
    while (!members_.empty()) {
      if (offset < members_.front().dataEnd) return members_.front().index;
      members_.pop_front();
    }
    return std::nullopt;
  }

 private:
  struct Open {
    size_t index;
    uint64_t dataEnd;
  };
  std::deque<Open> members_;
};

std::string insideText(const MemberEntry& outer) {
  return "inside the packed data of the member at offset " + number(outer.headerOffset) + " (offsets " +
         number(outer.dataStart) + " to " + number(outer.dataStart + outer.packedSize) + ")";
}

const std::string STUB_SAYS_INVALID = "; the stub says \"=== Invalid archive format!\"";

void addFinding(ArchiveWalk& walk, uint64_t offset, const std::string& message, bool damage, bool nameRefused = false,
                std::optional<uint64_t> failedMember = std::nullopt) {
  walk.findings.push_back(Finding{offset, message, damage, nameRefused, failedMember});
}

// Where the loop's last header scan ran out: the end of the file or the
// header budget.
void reportBrokenArchive(ArchiveWalk& walk, ByteView file, uint64_t scanStart, std::optional<uint64_t> mark) {
  const bool budgetBinds = scanStart + HEADER_BUDGET < file.size();
  bool headerFits = true;
  if (mark && *mark + 1 < file.size()) headerFits = *mark + memberHeaderSize(file[*mark + 1]) <= file.size();
  if (budgetBinds && headerFits) {
    addFinding(walk, scanStart,
               "no complete header within " + number(HEADER_BUDGET) + " bytes from offset " + number(scanStart) +
                   ", the most the stub scans" + STUB_SAYS_INVALID,
               true);
  } else if (!mark && walk.members.empty() && scanStart == file.size()) {
    addFinding(walk, scanStart,
               "the archive is empty: nothing lies behind offset " + number(scanStart) + ", not even an end marker" +
                   STUB_SAYS_INVALID,
               true);
  } else if (!mark) {
    addFinding(
        walk, scanStart,
        "end marker missing: the file ends at offset " + number(file.size()) + " without one" + STUB_SAYS_INVALID,
        true);
  } else {
    addFinding(walk, *mark,
               "the header at offset " + number(*mark) + " is cut short by the end of the file at offset " +
                   number(file.size()) + STUB_SAYS_INVALID,
               true);
  }
}

// Takes the files an extraction run makes: counts their bytes and hands
// them to where the walk's hooks send each member's data, if anywhere. The
// core is told that every byte was taken, so that the walk goes on as the
// stub's does whatever becomes of the data.
class HandingSink final : public MemoryDosFileSink {
 public:
  bool create(const char* path) override;
  uint16_t write(const uint8_t* bytes, uint16_t count) override {
    written += count;
    if (target != nullptr) (void)target->write(bytes, count);
    return count;
  }
  bool setDateTime(uint16_t date, uint16_t time) override {
    if (target != nullptr) (void)target->setDateTime(date, time);
    return true;
  }
  void close() override {
    if (target != nullptr) target->close();
    target = nullptr;
  }

  uint64_t written = 0;
  MemoryDosFileSink* target = nullptr;  // the member's, while its file is open
};

// One member as the core's member loop left it, in file offsets.
struct LoopMember {
  MemberEntry entry;
  MemberVerdict verdict = MemberVerdict::NOT_SELECTED;
  size_t folderPartLength = 0;  // of the folder and backslash its announce line shows behind the typed path
  uint64_t scanStart = 0;
  uint64_t stopOffset = 0;
  uint64_t decodedSize = 0;
  std::optional<size_t> enclosing;  // the first member walked whose packed data hold its header
  bool saidMore = false;            // more than its CRC verdict behind its announce line
  size_t transcriptFrom = 0;        // its part of the standard output: its announce line and what follows
  size_t transcriptTo = 0;
};

// What one run of the core's member loop reports.
struct LoopRecorder {
  uint64_t shift = 0;  // file offset minus container offset
  uint64_t fileSize = 0;
  bool extracting = true;
  const WalkHooks* hooks = nullptr;
  HandingSink sink;
  std::vector<LoopMember> members;
  OpenMembers open;
  std::vector<std::pair<uint64_t, uint8_t>> passedMarks;  // the mark's offset and the method byte behind it
  std::vector<FolderEntry> folders;
  bool ended = false;
  bool endMarker = false;
  uint64_t endScanStart = 0;
  std::optional<uint64_t> endMark;
  std::optional<size_t> endEnclosing;  // the member whose packed data hold the end marker
  uint64_t decodedSeen = 0;
  bool read = false;          // the core has read its file: the banner and the container line are out
  size_t transcriptSeen = 0;  // standard output up to the last member reported, or to the container line's end

  uint64_t fileOffset(uint32_t containerOffset) const { return uint64_t{containerOffset} + shift; }
  // The member in hand as the core read it, in file offsets; inside a member
  // walked before, it names that member.
  MemberEntry entryOf(const MemberHeader& header, const MemberPlace& place, const CurrentFolder& folder,
                      std::optional<size_t>& enclosing) {
    MemberEntry entry;
    static_cast<MemberHeader&>(entry) = header;
    entry.folder.assign(folder.path, folder.path + folder.length);
    entry.headerOffset = fileOffset(place.headerStart);
    entry.nameEnded = std::find(entry.name, entry.name + NAME_FIELD_SIZE, 0) != entry.name + NAME_FIELD_SIZE;
    entry.dataStart = fileOffset(place.dataStart);
    entry.dataComplete = entry.dataStart + entry.packedSize <= fileSize;
    enclosing = open.holding(entry.headerOffset);
    if (enclosing) entry.enclosingMember = members[*enclosing].entry.headerOffset;
    return entry;
  }
};

LoopRecorder* recorder = nullptr;

// The core creates the member's file: the member in hand is its header and
// place in the run state, which the observer reports once the loop is done.
bool HandingSink::create(const char*) {
  target = nullptr;
  if (recorder->hooks != nullptr && recorder->hooks->opening) {
    std::optional<size_t> enclosing;
    target =
        recorder->hooks->opening(recorder->entryOf(runState.member, runState.memberPlace, runState.folder, enclosing));
  }
  return true;
}

bool decoded(MemberVerdict verdict) {
  return verdict == MemberVerdict::CRC_MATCHES || verdict == MemberVerdict::CRC_DIFFERS ||
         verdict == MemberVerdict::RUN_ENDED;
}

MemberDecoding decodingOf(const LoopRecorder& loop, const std::string& transcript, size_t index);

// Hands a member to the walk's hooks, with its decoding when it was decoded.
void handMember(const LoopRecorder& loop, const std::string& transcript, size_t index) {
  if (loop.hooks == nullptr || !loop.hooks->finished) return;
  const LoopMember& member = loop.members[index];
  MemberEntry entry = member.entry;
  if (decoded(member.verdict)) entry.decoding = decodingOf(loop, transcript, index);
  loop.hooks->finished(entry, member.verdict);
}

void observeMember(const ObservedMember& observed) {
  LoopRecorder& loop = *recorder;
  const MemoryDosResult& run = memoryDosResultSoFar();
  LoopMember member;
  member.entry = loop.entryOf(*observed.header, *observed.place, *observed.folder, member.enclosing);
  if (!loop.folders.empty()) ++loop.folders.back().members;
  member.scanStart = loop.fileOffset(observed.place->scanStart);
  member.verdict = observed.verdict;
  member.saidMore = observed.saidMore;
  if (observed.folder->length != 0) member.folderPartLength = observed.folder->length + size_t{1};
  if (observed.stopOffset != NO_OFFSET) member.stopOffset = loop.fileOffset(observed.stopOffset);
  const uint64_t decodedBytes = loop.extracting ? loop.sink.written : run.droppedBytes;
  member.decodedSize = decodedBytes - loop.decodedSeen;
  loop.decodedSeen = decodedBytes;
  member.transcriptFrom = loop.transcriptSeen;
  member.transcriptTo = run.standardOutput.size();
  loop.transcriptSeen = member.transcriptTo;
  loop.members.push_back(member);
  loop.open.add(loop.members.size() - 1, member.entry);
  // A member at which the run ends is handed on with the run's last words.
  if (member.verdict != MemberVerdict::RUN_ENDED) handMember(loop, run.standardOutput, loop.members.size() - 1);
}

void observePassedMark(uint32_t markOffset, uint8_t method) {
  recorder->passedMarks.push_back({recorder->fileOffset(markOffset), method});
}

void observeEnd(const ObservedEnd& end) {
  LoopRecorder& loop = *recorder;
  loop.ended = true;
  loop.endMarker = end.endMarker;
  loop.endScanStart = loop.fileOffset(end.place->scanStart);
  if (end.place->headerStart != NO_OFFSET) loop.endMark = loop.fileOffset(end.place->headerStart);
  if (loop.endMarker && loop.endMark) loop.endEnclosing = loop.open.holding(*loop.endMark);
}

void observeFolderRecord(uint32_t markOffset, const CurrentFolder& folder) {
  LoopRecorder& loop = *recorder;
  FolderEntry entry;
  entry.offset = loop.fileOffset(markOffset);
  entry.path.assign(folder.path, folder.path + folder.length);
  loop.folders.push_back(entry);
  if (loop.hooks != nullptr && loop.hooks->folder) loop.hooks->folder(entry);
}

const MemberObserver RECORDING_OBSERVER = {observeMember, observePassedMark, observeEnd, observeFolderRecord};

// Runs the core's member loop over the archive at archiveOffset of file, as
// the stub extracts it (mode EXTRACT: " /R /Q", every file made and handed
// to the hooks or dropped, a member refused by its name skipped undecoded),
// tests it (" /T /Q"), or selects none (mode HEADERS: a filespec of '<',
// which selects only names the stub refuses to make files of, so that each
// member is passed over undecoded). The archive is read in place behind this
// build's first stub; the stub's self-name field holds selfName, and DOS 2
// has it compare the member names with that, as the stub compares them with
// its own file.
enum class LoopMode : uint8_t { EXTRACT, TEST, HEADERS };
const char EXTRACT_EVERY_OPTIONS[] = " /R /Q";
const char EXTRACT_NONE_OPTIONS[] = " /R /Q <";

struct LoopRun {
  LoopRecorder loop;
  std::string transcript;
  bool finished = false;  // the run went to its end within the call limit
};

void runCoreLoop(ByteView file, uint64_t archiveOffset, const std::string& selfName, const std::string& typedPassword,
                 LoopMode mode, LoopRun& run, const WalkHooks* hooks = nullptr) {
  const EmbeddedStub& stub = EMBEDDED_STUBS[0];
  MemoryDosServedFile served;
  served.size = static_cast<uint32_t>(stub.fileSize + (file.size() - archiveOffset));
  LoopRecorder& loop = run.loop;
  served.read = [&](uint32_t offset, uint8_t* into, uint16_t count) {
    if (recorder == &loop && !loop.read) {
      loop.transcriptSeen = memoryDosResultSoFar().standardOutput.size();
      loop.read = true;
    }
    size_t fromStub = offset < stub.fileSize ? std::min<size_t>(count, stub.fileSize - offset) : 0;
    std::copy_n(stub.file + offset, fromStub, into);
    if (count == fromStub) return;
    const uint64_t from = archiveOffset + offset + fromStub - stub.fileSize;
    std::copy_n(file.begin() + static_cast<ptrdiff_t>(from), count - fromStub, into + fromStub);
    if (hooks != nullptr && hooks->reading) hooks->reading(from + count - fromStub);
  };
  const std::string self = selfName.empty() ? std::string(CHECK_PATH) : selfName;
  const char* options = mode == LoopMode::EXTRACT ? EXTRACT_EVERY_OPTIONS
                        : mode == LoopMode::TEST  ? TEST_OPTIONS
                                                  : EXTRACT_NONE_OPTIONS;
  MemoryDosSetup setup = runOf(served, options, mode == LoopMode::HEADERS ? std::string() : typedPassword);
  setup.servedFiles.clear();
  setup.servedFiles[self] = served;
  setup.majorVersion = 2;
  setup.selfNameField = self;
  setup.stubImageLength = 0;
  loop.shift = archiveOffset - stub.fileSize;
  loop.fileSize = file.size();
  loop.extracting = mode != LoopMode::TEST;
  loop.hooks = hooks;
  if (loop.extracting) setup.fileSink = &loop.sink;
  recorder = &loop;
  memberObserver = &RECORDING_OBSERVER;
  MemoryDosResult result = runOnMemoryDos(setup);
  memberObserver = nullptr;
  recorder = nullptr;
  run.transcript = result.standardOutput;
  run.finished = !result.stoppedAtCallLimit;
  if (!loop.members.empty() && loop.members.back().verdict == MemberVerdict::RUN_ENDED)
    handMember(loop, run.transcript, loop.members.size() - 1);
}

std::string announceOf(const MemberEntry& member) { return announceLineFor(member.method, member.name); }

// What the stub wrote for the member behind its announce line, in the
// transcript so far: its part of the standard output begins with that line.
std::string writtenBehind(const LoopRecorder& loop, const std::string& transcript, size_t index) {
  const LoopMember& member = loop.members[index];
  size_t to = member.verdict == MemberVerdict::RUN_ENDED ? transcript.size() : member.transcriptTo;
  size_t from = std::min(to, member.transcriptFrom + announceOf(member.entry).size() + member.folderPartLength);
  return transcript.substr(from, to - from);
}

MemberDecoding decodingOf(const LoopRun& run, size_t index) { return decodingOf(run.loop, run.transcript, index); }

// The member's decoding as the stub gives it; extracting, its verdict in the
// words of /T, which says " - okay" where a matching CRC is silent.
MemberDecoding decodingOf(const LoopRecorder& loop, const std::string& transcript, size_t index) {
  const LoopMember& member = loop.members[index];
  MemberDecoding decoding;
  decoding.verdictReached = member.verdict != MemberVerdict::RUN_ENDED;
  decoding.runEnded = member.verdict == MemberVerdict::RUN_ENDED;
  decoding.crcMatches = member.verdict == MemberVerdict::CRC_MATCHES;
  decoding.stopOffset = member.stopOffset;
  decoding.decodedSize = member.decodedSize;
  std::string behind = writtenBehind(loop, transcript, index);
  decoding.passed = decoding.crcMatches && !member.saidMore;
  if (decoding.passed && decoding.decodedSize != member.entry.unpackedSize) {
    decoding.passed = false;
    decoding.text = "decodes to " + std::to_string(decoding.decodedSize) + " bytes; the header says " +
                    std::to_string(member.entry.unpackedSize);
  } else if (decoding.passed) {
    decoding.text = "okay";
  } else {
    if (loop.extracting && decoding.crcMatches) behind += messageText(MSG_OKAY);
    decoding.text = verdictText(behind);
  }
  return decoding;
}

// The walk's findings and members from one run of the core's loop.
ArchiveWalk walkOf(ByteView file, const std::string& selfName, const LoopRun& run, bool decodeEvery) {
  ArchiveWalk walk;
  const LoopRecorder& loop = run.loop;
  walk.members.reserve(loop.members.size());
  walk.folders = loop.folders;
  size_t mark = 0;  // the passed marks reported so far
  auto passedMarksBefore = [&](uint64_t offset) {
    for (; mark < loop.passedMarks.size() && loop.passedMarks[mark].first < offset; ++mark) {
      const auto& [at, method] = loop.passedMarks[mark];
      addFinding(walk, at,
                 "a 0x1A at offset " + number(at) + " is followed by " + number(method) +
                     ", no method; the stub passes both bytes over",
                 false);
    }
  };
  auto strayBytes = [&](uint64_t scanStart, uint64_t header) {
    if (header > scanStart) {
      addFinding(walk, scanStart,
                 number(header - scanStart) + " stray bytes at offset " + number(scanStart) +
                     " before the next header; the stub passes them over",
                 false);
    }
  };
  for (size_t i = 0; i < loop.members.size(); ++i) {
    const LoopMember& observed = loop.members[i];
    MemberEntry member = observed.entry;
    const uint64_t at = member.headerOffset;
    passedMarksBefore(at);
    strayBytes(observed.scanStart, at);
    const uint64_t dataEnd = member.dataStart + member.packedSize;
    if (observed.enclosing) {
      addFinding(walk, at,
                 "hidden member at offset " + number(at) + ": its header lies " +
                     insideText(loop.members[*observed.enclosing].entry) +
                     "; the stub scans on from where that member's decoder stops, finds it and extracts it",
                 true);
    }
    if (std::optional<std::string> skipped = skippedBecause(member, observed.verdict, selfName)) {
      addFinding(walk, at, "member at offset " + number(at) + ": " + *skipped + "; the stub refuses to extract it",
                 true, true);
    }
    if (decoded(observed.verdict) && (decodeEvery || !decoderReadsToTheEnd(member.method)))
      member.decoding = decodingOf(run, i);
    walk.members.push_back(member);
    if (observed.verdict == MemberVerdict::RUN_ENDED) {
      addFinding(walk, at,
                 "the stub ends the run while it decodes the member at offset " + number(at) + " (" +
                     decodingOf(run, i).text + "); it reads no member behind it",
                 true, false, at);
      return walk;
    }
    if (observed.verdict != MemberVerdict::CRC_MATCHES && dataEnd > file.size()) {
      addFinding(walk, member.dataStart,
                 "the packed data of the member at offset " + number(at) + " run " + number(dataEnd - file.size()) +
                     " bytes past the end of the file at offset " + number(file.size()) +
                     "; the stub then finds no end marker and says \"=== Invalid archive format!\"",
                 true, false, at);
      return walk;
    }
  }
  if (!loop.ended) {
    addFinding(walk, loop.members.empty() ? 0 : walk.members.back().headerOffset,
               run.finished ? "the stub's run ended without a word on the archive's end"
                            : "the stub did not finish walking the archive",
               true);
    return walk;
  }
  if (!loop.endMarker) {
    passedMarksBefore(UINT64_MAX);
    reportBrokenArchive(walk, file, loop.endScanStart, loop.endMark);
    return walk;
  }
  const uint64_t endAt = *loop.endMark;
  passedMarksBefore(endAt);
  strayBytes(loop.endScanStart, endAt);
  walk.endFound = true;
  walk.endOffset = endAt;
  walk.trailingBytes = file.size() - (endAt + END_MARKER_SIZE);
  if (loop.endEnclosing) {
    addFinding(walk, endAt,
               "the end marker at offset " + number(endAt) + " lies " +
                   insideText(loop.members[*loop.endEnclosing].entry) +
                   "; the stub scans on from where that member's decoder stops and ends the archive here",
               true);
  }
  return walk;
}

// Where a test with /T walks the archive otherwise than extraction: /T
// decodes a member whose name extraction refuses, and then either ends the
// run there or reads on from where the decoder stopped instead of behind the
// member's packed data. Noted at the last such member before the two walks
// part, when they do.
void noteWhereTestingDiffers(ArchiveWalk& walk, const LoopRun& extracting, const LoopRun& testing) {
  const std::vector<LoopMember>& extracted = extracting.loop.members;
  const std::vector<LoopMember>& tested = testing.loop.members;
  size_t parting = 0;
  while (parting < extracted.size() && parting < tested.size() &&
         extracted[parting].entry.headerOffset == tested[parting].entry.headerOffset &&
         tested[parting].verdict != MemberVerdict::RUN_ENDED)
    ++parting;
  const bool sameWalk = parting == extracted.size() && parting == tested.size() &&
                        extracting.loop.endMarker == testing.loop.endMarker &&
                        extracting.loop.endMark == testing.loop.endMark;
  if (sameWalk) return;
  std::optional<size_t> refused;
  for (size_t i = 0; i <= parting && i < extracted.size() && i < tested.size(); ++i) {
    bool walkedAlike = i < parting || tested[i].verdict == MemberVerdict::RUN_ENDED;
    if (walkedAlike && extracted[i].verdict == MemberVerdict::NAME_REFUSED) refused = i;
  }
  if (!refused) return;
  const size_t cause = *refused;
  const LoopMember& member = tested[cause];
  std::string what;
  if (member.verdict == MemberVerdict::RUN_ENDED) {
    what = "ends the run there (" + decodingOf(testing, cause).text + "); it tests no member behind it";
  } else {
    std::string names;
    for (size_t i = cause + 1; i < tested.size(); ++i)
      names += (names.empty() ? "" : ", ") + escapedText(memberName(tested[i].entry)) + " at offset " +
               number(tested[i].entry.headerOffset);
    what = "reads on from where its decoder stops, not behind its packed data: it tests " +
           (names.empty() ? std::string("no member behind it") : names) +
           (testing.loop.endMarker ? "" : ", then says \"=== Invalid archive format!\"");
  }
  const uint64_t at = member.entry.headerOffset;
  addFinding(walk, at,
             "with /T the stub walks on otherwise than it extracts: it decodes the member at offset " + number(at) +
                 ", whose name it refuses to extract, and " + what,
             true);
}

// An archive that would start behind the end of the file: the stub finds
// nothing there.
bool startsBehindTheFile(ByteView file, uint64_t archiveOffset, ArchiveWalk& walk) {
  if (archiveOffset <= file.size()) return false;
  addFinding(walk, archiveOffset,
             "the archive would start at offset " + number(archiveOffset) + ", behind the end of the file at offset " +
                 number(file.size()) + STUB_SAYS_INVALID,
             true);
  return true;
}

}  // namespace

ArchiveWalk walkAsTheStub(ByteView file, uint64_t archiveOffset, const std::string& typedPassword, bool decodeEvery,
                          const WalkHooks& hooks) {
  ArchiveWalk walk;
  if (startsBehindTheFile(file, archiveOffset, walk)) return walk;
  const std::string selfName = inspectStub(file).selfName;
  LoopRun extracting;
  runCoreLoop(file, archiveOffset, selfName, typedPassword, LoopMode::EXTRACT, extracting, &hooks);
  walk = walkOf(file, selfName, extracting, decodeEvery);
  const bool anyRefused =
      std::any_of(extracting.loop.members.begin(), extracting.loop.members.end(),
                  [](const LoopMember& member) { return member.verdict == MemberVerdict::NAME_REFUSED; });
  if (anyRefused) {
    // Extraction leaves such a member undecoded; its decoding is the one /T
    // gives, with the same walk up to it.
    LoopRun testing;
    runCoreLoop(file, archiveOffset, selfName, typedPassword, LoopMode::TEST, testing);
    std::unordered_map<uint64_t, size_t> testedAt;
    for (size_t i = 0; i < testing.loop.members.size(); ++i) testedAt[testing.loop.members[i].entry.headerOffset] = i;
    for (size_t i = 0; i < walk.members.size() && i < extracting.loop.members.size(); ++i) {
      MemberEntry& member = walk.members[i];
      auto found = testedAt.find(member.headerOffset);
      if (extracting.loop.members[i].verdict != MemberVerdict::NAME_REFUSED || found == testedAt.end()) continue;
      if (decoded(testing.loop.members[found->second].verdict) && (decodeEvery || !decoderReadsToTheEnd(member.method)))
        member.decoding = decodingOf(testing, found->second);
    }
    noteWhereTestingDiffers(walk, extracting, testing);
  }
  return walk;
}

ArchiveWalk headersAsTheStub(ByteView file, uint64_t archiveOffset) {
  ArchiveWalk walk;
  if (startsBehindTheFile(file, archiveOffset, walk)) return walk;
  const std::string selfName = inspectStub(file).selfName;
  LoopRun passing;
  runCoreLoop(file, archiveOffset, selfName, "", LoopMode::HEADERS, passing);
  return walkOf(file, selfName, passing, false);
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
