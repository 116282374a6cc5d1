/*
 * Plays DOS for the program from memory. runOnMemoryDos points the one global state at the setup
 * and at a fresh result, resets the rest and calls meldixMain; while that runs, the functions here
 * answer its DOS calls. Those listed in DosCall go through faultFor, which counts the call and
 * decides whether it fails, and then work on the handle table and the files of the result. The
 * state is shared and has no lock, so one run must end before the next begins.
 */
#include "platform/memory/MemoryDos.h"

#include <algorithm>
#include <cctype>

#include "archive/InputStream.h"
#include "dos/DosServices.h"
#include "output/OutputBuffer.h"
#include "platform/stubs/StubImage.h"
#include "runbase/Run.h"
#include "runctl/RunControl.h"

namespace {

constexpr uint16_t FIRST_FILE_HANDLE = 5;
constexpr uint16_t BLOCK_SEGMENT = 0x2000;

struct OpenFile {
  std::string path;
  uint32_t position = 0;
  bool writable = false;
  const MemoryDosServedFile* served = nullptr;  // a file of MemoryDosSetup::servedFiles
  bool device = false;                          // one of MemoryDosSetup::devices
  bool sunk = false;                            // created through MemoryDosSetup::fileSink
};

struct MemoryDosState {
  const MemoryDosSetup* setup = nullptr;
  MemoryDosResult* result = nullptr;
  std::map<uint16_t, OpenFile> handles;
  uint16_t nextHandle = FIRST_FILE_HANDLE;
  std::map<DosCall, uint32_t> callCounts;
  uint32_t anyCallCount = 0;
  size_t inputPosition = 0;
  uint32_t diskUsed = 0;
  std::vector<uint8_t> block;
  uint16_t programParagraphs = 0;  // from the input buffer's start, as the last resize left the program's block
  std::string environment;
  std::set<std::string> folders;         // upper-case: there before the run, or made
  std::set<std::string> missingFolders;  // upper-case: their 39h failed
};

MemoryDosState state;

// Whether the run has gone past its call limit: from then on every call
// fails, and what it would write is not written.
bool halted() { return state.result->stoppedAtCallLimit; }

// Counts the call and tells how it is to fail, if at all.
FaultKind faultFor(DosCall call, uint16_t handle = 0, const char* path = nullptr) {
  const MemoryDosSetup& setup = *state.setup;
  // Both counts go up before a fault is decided, so a failing call takes an index too: with
  // faultCall READ and faultIndex 2 the third read fails and the fourth goes through.
  uint32_t index = state.callCounts[call]++;
  uint32_t anyIndex = state.anyCallCount++;
  state.result->callCount = state.anyCallCount;
  if (setup.recordCalls) {
    state.result->calls.push_back(
        MemoryDosCallRecord{call, handle, path == nullptr ? "" : path, false, state.result->standardOutput.size()});
  }
  // The limit itself is still served: with callLimit 3 the fourth call sets the flag, and it stays
  // set to the end of the run.
  if (setup.callLimit != 0 && state.anyCallCount > setup.callLimit) state.result->stoppedAtCallLimit = true;
  if (halted()) return FaultKind::ERROR;
  if (setup.faultKind == FaultKind::NONE) return FaultKind::NONE;
  // SHORT_COUNT and ZERO_COUNT matter to reads and writes alone; the other callers look only for
  // ERROR, so such a fault landing on them changes nothing.
  if (setup.faultAnyCall ? anyIndex == setup.faultIndex : (call == setup.faultCall && index == setup.faultIndex))
    return setup.faultKind;
  return FaultKind::NONE;
}

// DOS names are case-insensitive: paths are compared upper-cased.
std::string canonical(const char* path) {
  std::string name;
  for (const char* at = path; *at != 0; ++at) name += static_cast<char>(std::toupper(static_cast<unsigned char>(*at)));
  return name;
}

// A device name stands for the device in every folder, with any extension.
bool namesDevice(const std::string& name) {
  // For C:\OUT\EMMXXXX0.TXT the base is EMMXXXX0: what stands before the last backslash or colon
  // goes first, then everything from the first dot on.
  size_t start = name.find_last_of("\\:");
  std::string base = name.substr(start == std::string::npos ? 0 : start + 1);
  base = base.substr(0, base.find('.'));
  return state.setup->devices.count(base) != 0;
}

uint16_t openDevice(const char* path) {
  uint16_t handle = state.nextHandle++;
  OpenFile device{path, 0, true};
  device.device = true;
  state.handles[handle] = device;
  return handle;
}

// Takes a canonical name and returns the key of that file in its own spelling, empty for none. The
// keys are not upper-cased, so a plain map lookup could miss.
std::string findFile(const std::string& name) {
  for (const auto& [path, bytes] : state.result->files) {
    if (canonical(path.c_str()) == name) return path;
  }
  return "";
}

// Whether a path leads through a folder that is not there: one whose 39h
// failed, or a file.
bool throughMissingFolder(const std::string& name) {
  // Only what stands before a backslash is tested: for OUT\SUB\A.TXT that is OUT, then OUT\SUB.
  // The last part is left out, which lets dosMakeFolder try a failed folder again.
  for (size_t end = name.find('\\'); end != std::string::npos; end = name.find('\\', end + 1)) {
    std::string folder = name.substr(0, end);
    if (state.folders.count(folder) != 0) continue;
    if (state.missingFolders.count(folder) != 0 || !findFile(folder).empty()) return true;
  }
  return false;
}

uint16_t moveCount(FaultKind fault, uint16_t count) {
  if (fault == FaultKind::SHORT_COUNT) return static_cast<uint16_t>(count / 2);
  if (fault == FaultKind::ZERO_COUNT) return 0;
  return count;
}

}  // namespace

void dosDisplayCharacter(uint8_t character) {
  (void)faultFor(DosCall::DISPLAY);
  if (!halted()) state.result->standardOutput += static_cast<char>(character);
}

// The block is laid out as for DOS function 0Ah: size in byte 0, count in byte 1, text from byte
// 2. The size includes the closing carriage return, so a size of 5 keeps 4 characters; the rest of
// the line is taken from the input and dropped. At the end of the input the answer is an empty
// line.
void dosFlushAndReadLine(uint8_t* block) {
  (void)faultFor(DosCall::READ_LINE);
  if (halted()) {
    block[1] = 0;
    block[2] = '\r';
    return;
  }
  const std::string& input = state.setup->standardInput;
  uint8_t capacity = block[0] == 0 ? 1 : block[0];
  uint8_t count = 0;
  while (state.inputPosition < input.size() && input[state.inputPosition] != '\n') {
    uint8_t character = static_cast<uint8_t>(input[state.inputPosition++]);
    if (count + 1 < capacity) block[2 + count++] = character;
  }
  if (state.inputPosition < input.size()) ++state.inputPosition;
  block[1] = count;
  block[2 + count] = '\r';
  state.result->standardOutput.append(reinterpret_cast<const char*>(block + 2), count + 1u);
}

// Past the call limit no version is known: 0, below every DOS.
uint8_t dosMajorVersion() {
  (void)faultFor(DosCall::VERSION);
  return halted() ? 0 : state.setup->majorVersion;
}

Status dosCreateFile(const char* path, bool, uint16_t& handle) {
  if (faultFor(DosCall::CREATE, 0, path) == FaultKind::ERROR) return Status::FAILED;
  std::string name = canonical(path);
  if (name.empty() || name.back() == '\\' || state.setup->uncreatable.count(name) != 0 || throughMissingFolder(name) ||
      state.folders.count(name) != 0)
    return Status::FAILED;
  // Devices are tested before the sink, so what is written to one lands in deviceOutput and the
  // sink never hears of it.
  if (namesDevice(name)) {
    handle = openDevice(path);
    return Status::OK;
  }
  if (state.setup->fileSink != nullptr) {
    if (!state.setup->fileSink->create(path)) return Status::FAILED;
    handle = state.nextHandle++;
    OpenFile sunk{path, 0, true};
    sunk.sunk = true;
    state.handles[handle] = sunk;
    return Status::OK;
  }
  std::string existing = findFile(name);
  // The old file may be held under another spelling: without the erase, creating a.txt over A.TXT
  // would leave two files of one DOS name.
  if (!existing.empty()) state.result->files.erase(existing);
  state.result->files[path] = {};
  handle = state.nextHandle++;
  state.handles[handle] = OpenFile{path, 0, true};
  return Status::OK;
}

void dosMakeFolder(const char* path) {
  std::string name = canonical(path);
  bool made = faultFor(DosCall::MAKE_FOLDER, 0, path) != FaultKind::ERROR && !name.empty() &&
              state.folders.count(name) == 0 && findFile(name).empty() && !throughMissingFolder(name);
  if (!made) {
    // The caller is told nothing; the failure shows when a later create or open leads through this
    // folder. A 39h that fails because the folder is there already leaves it usable.
    if (state.folders.count(name) == 0) state.missingFolders.insert(name);
    return;
  }
  state.folders.insert(name);
  state.missingFolders.erase(name);
  state.result->madeFolders.push_back(path);
}

Status dosOpenFile(const char* path, uint8_t, uint16_t& handle) {
  if (faultFor(DosCall::OPEN, 0, path) == FaultKind::ERROR) return Status::FAILED;
  std::string name = canonical(path);
  if (throughMissingFolder(name)) return Status::FAILED;
  if (namesDevice(name)) {
    handle = openDevice(path);
    return Status::OK;
  }
  std::string existing = findFile(name);
  // The files of the run are searched first, so one that it creates hides a served file of the
  // same name.
  if (existing.empty()) {
    for (const auto& [servedPath, served] : state.setup->servedFiles) {
      if (canonical(servedPath.c_str()) != name) continue;
      handle = state.nextHandle++;
      state.handles[handle] = OpenFile{servedPath, 0, false, &served};
      return Status::OK;
    }
    return Status::FAILED;
  }
  handle = state.nextHandle++;
  state.handles[handle] = OpenFile{existing, 0, false};
  return Status::OK;
}

// An injected fault is counted, but the file closes all the same. Past the call limit nothing
// closes, and a sink gets no close for the file it has open.
void dosCloseFile(uint16_t handle) {
  (void)faultFor(DosCall::CLOSE, handle);
  if (halted()) return;
  auto open = state.handles.find(handle);
  if (open != state.handles.end() && open->second.sunk) state.setup->fileSink->close();
  state.handles.erase(handle);
}

Status dosReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& bytesRead) {
  FaultKind fault = faultFor(DosCall::READ, handle);
  if (fault == FaultKind::ERROR) return Status::FAILED;
  auto open = state.handles.find(handle);
  if (open == state.handles.end()) return Status::FAILED;
  if (open->second.device) {
    bytesRead = 0;
    return Status::OK;
  }
  state.result->readSizes.push_back(count);
  if (count > state.result->largestRead) state.result->largestRead = count;
  const MemoryDosServedFile* served = open->second.served;
  const MemoryDosBytes* bytes = served == nullptr ? &state.result->files[open->second.path] : nullptr;
  uint32_t size = served == nullptr ? static_cast<uint32_t>(bytes->size()) : served->size;
  uint32_t position = open->second.position;
  // A pointer past the end finds 0 bytes instead of wrapping. A fault then cuts what is there, not
  // what was asked: with 100 bytes left and 512 asked, SHORT_COUNT gives 50.
  uint32_t available = position < size ? size - position : 0;
  uint16_t moved = moveCount(fault, available < count ? static_cast<uint16_t>(available) : count);
  if (served != nullptr) {
    if (moved != 0) served->read(position, buffer, moved);
  } else {
    for (uint16_t i = 0; i < moved; ++i) buffer[i] = (*bytes)[position + i];
  }
  open->second.position += moved;
  bytesRead = moved;
  return Status::OK;
}

static Status writeBytes(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& bytesWritten,
                         bool fromBlock) {
  FaultKind fault = faultFor(DosCall::WRITE, handle);
  if (state.setup->recordCalls) state.result->calls.back().fromBlock = fromBlock;
  if (fault == FaultKind::ERROR) return Status::FAILED;
  uint16_t moved = moveCount(fault, count);
  if (handle == STANDARD_OUTPUT) {
    // dosDisplayCharacter adds to standard output without looking at the limit, so the size can
    // exceed it; min then keeps the room at 0. A write cut short still returns OK, and only
    // bytesWritten tells.
    size_t room = state.setup->standardOutputSpace -
                  std::min<size_t>(state.setup->standardOutputSpace, state.result->standardOutput.size());
    if (moved > room) moved = static_cast<uint16_t>(room);
    state.result->standardOutput.append(reinterpret_cast<const char*>(buffer), moved);
    bytesWritten = moved;
    return Status::OK;
  }
  auto open = state.handles.find(handle);
  if (open == state.handles.end() || !open->second.writable) return Status::FAILED;
  if (open->second.device) {
    state.result->deviceOutput.append(reinterpret_cast<const char*>(buffer), moved);
    bytesWritten = moved;
    return Status::OK;
  }
  if (open->second.sunk) {
    bytesWritten = state.setup->fileSink->write(buffer, moved);
    open->second.position += bytesWritten;
    return Status::OK;
  }
  MemoryDosBytes& bytes = state.result->files[open->second.path];
  // moved never exceeds the room, so diskUsed stays within diskSpace and this cannot wrap. With
  // 1000 bytes of space and 900 used, a write of 256 moves 100.
  uint32_t room = state.setup->diskSpace - state.diskUsed;
  if (moved > room) moved = static_cast<uint16_t>(room);
  uint32_t position = open->second.position;
  // After a seek past the end the gap is filled with zeros: 4 bytes written at position 16 of a
  // 10-byte file make it 20 long.
  if (bytes.size() < position + moved) bytes.resize(position + moved);
  for (uint16_t i = 0; i < moved; ++i) bytes[position + i] = buffer[i];
  open->second.position += moved;
  state.diskUsed += moved;
  bytesWritten = moved;
  return Status::OK;
}

Status dosWriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& bytesWritten) {
  return writeBytes(handle, buffer, count, bytesWritten, false);
}

Status dosWriteBlock(uint16_t handle, const FarByte* buffer, uint16_t count, uint16_t& bytesWritten) {
  return writeBytes(handle, buffer, count, bytesWritten, true);
}

// An origin other than START counts from the present position, and the sum is taken modulo 2^32,
// so an offset of 0xFFFFFFFC goes back by 4. The size of the file is not looked at.
Status dosMoveFilePointer(uint16_t handle, uint32_t offset, SeekOrigin origin, uint32_t& position) {
  if (faultFor(DosCall::SEEK, handle) == FaultKind::ERROR) return Status::FAILED;
  auto open = state.handles.find(handle);
  if (open == state.handles.end()) return Status::FAILED;
  if (origin == SeekOrigin::START)
    open->second.position = offset;
  else
    open->second.position += offset;
  position = open->second.position;
  return Status::OK;
}

void dosDropBlock(const FarByte*, uint16_t count) {
  if (!halted()) state.result->droppedBytes += count;
}

bool dosIsCharacterDevice(uint16_t handle) {
  if (faultFor(DosCall::DEVICE_INFO, handle) == FaultKind::ERROR) return false;
  auto open = state.handles.find(handle);
  if (open != state.handles.end()) return open->second.device;
  return handle <= STANDARD_OUTPUT && state.setup->standardOutputIsDevice;
}

// As with DOS function 48h, a refusal returns the largest size that would be granted, for the
// caller to ask for next; an injected ERROR returns 0.
Status dosAllocateMemory(uint16_t paragraphs, uint16_t& segmentOrLargest) {
  if (faultFor(DosCall::ALLOCATE) == FaultKind::ERROR) {
    segmentOrLargest = 0;
    return Status::FAILED;
  }
  uint16_t largest = state.setup->largestBlockParagraphs;
  if (state.setup->sharedParagraphs != 0) {
    // One paragraph goes to the control block: 1000 shared with 600 in the program leave 399, and
    // 601 shared leave 0.
    uint16_t left = state.setup->sharedParagraphs > state.programParagraphs + 1
                        ? static_cast<uint16_t>(state.setup->sharedParagraphs - state.programParagraphs - 1)
                        : 0;
    if (left < largest) largest = left;
  }
  if (paragraphs > largest) {
    segmentOrLargest = largest;
    return Status::FAILED;
  }
  state.block.assign(size_t{paragraphs} * 16, 0xCC);
  state.result->outputCapacity = static_cast<uint16_t>(paragraphs * 16);
  segmentOrLargest = BLOCK_SEGMENT;
  return Status::OK;
}

FarByte* dosMemoryBlock(uint16_t) { return state.block.data(); }

Status dosResizeProgramBlock(const uint8_t* blockEnd) {
  if (faultFor(DosCall::RESIZE) == FaultKind::ERROR) return Status::FAILED;
  // The request reaches 256 bytes past the end of the input buffer it plans.
  size_t planned = static_cast<size_t>(blockEnd - inputBuffer) - 256;
  // An end less than 256 bytes past the buffer's start makes planned wrap to a huge number, which
  // is refused here too. The limit has 16 bits, so what passes fits the casts below: an end at
  // 33050 gives a buffer of 32794 bytes and 2065 paragraphs.
  if (planned > state.setup->inputBufferLimit) return Status::FAILED;
  // DOS drops the remainder of a paragraph: the input buffer starts on one.
  size_t paragraphs = static_cast<size_t>(blockEnd - inputBuffer) / 16;
  if (state.setup->sharedParagraphs != 0 && paragraphs > state.setup->sharedParagraphs) return Status::FAILED;
  state.programParagraphs = static_cast<uint16_t>(paragraphs);
  state.result->inputBufferSize = static_cast<uint16_t>(planned);
  return Status::OK;
}

Status dosSetFileDateTime(uint16_t handle, uint16_t time, uint16_t date) {
  if (faultFor(DosCall::SET_TIME, handle) == FaultKind::ERROR) return Status::FAILED;
  auto open = state.handles.find(handle);
  if (open == state.handles.end()) return Status::FAILED;
  if (open->second.sunk) return state.setup->fileSink->setDateTime(date, time) ? Status::OK : Status::FAILED;
  uint16_t month = (date >> 5) & 0x0F;
  // The day is in bits 0 to 4, the month in bits 5 to 8: 0x0021 passes, 0x0020 has day 0 and
  // fails. A sink judges the stamp itself.
  if (month == 0 || month > 12 || (date & 0x1F) == 0) return Status::FAILED;
  state.result->times[open->second.path] = MemoryDosFileTimes{date, time, true};
  return Status::OK;
}

void dosCopyCommandTail(uint8_t* destination) {
  const std::string& tail = state.setup->commandTail;
  // A length byte and at most 127 characters, so the destination needs 128 bytes; no terminator is
  // written.
  destination[0] = static_cast<uint8_t>(tail.size() > 127 ? 127 : tail.size());
  for (size_t i = 0; i < destination[0]; ++i) destination[1 + i] = static_cast<uint8_t>(tail[i]);
}

uint8_t dosEnvironmentByte(uint16_t offset) {
  return offset < state.environment.size() ? static_cast<uint8_t>(state.environment[offset]) : 0;
}

bool dosNamesSameFile(const char* outputPath, const char* programPath) {
  return canonical(outputPath) == canonical(programPath);
}

// Hands out one byte per call however large the capacity, so the caller has to loop until it gets
// 0. The image is 11 bytes, its closing zero included.
uint16_t dosCopyCoveredImage(uint32_t offset, uint8_t* destination, uint16_t capacity) {
  static const char IMAGE[] = "fake image";
  if (offset >= sizeof IMAGE || capacity == 0) return 0;
  destination[0] = static_cast<uint8_t>(IMAGE[offset]);
  return 1;
}

// The CRC covers the same 11 bytes that dosCopyCoveredImage hands out, so the two IMAGE texts must
// stay equal. Flipping the lowest bit for corruptImage makes a word that differs from the right
// one.
uint16_t dosStoredCheckWord() {
  static const char IMAGE[] = "fake image";
  uint16_t check =
      updateCrc16(uint16_t{0}, reinterpret_cast<const uint8_t*>(IMAGE), static_cast<uint16_t>(sizeof IMAGE));
  return state.setup->corruptImage ? static_cast<uint16_t>(check ^ 1) : check;
}

// The in-memory DOS runs files made from one of this build's stubs, as DOS
// runs the stub that tests and reads itself.
uint32_t dosStubImageLength() {
  return state.setup->stubImageLength != 0 ? state.setup->stubImageLength : EMBEDDED_STUBS[0].imageLength;
}

// state.result points at a local of runOnMemoryDos, so the reference is good only until that
// returns.
const MemoryDosResult& memoryDosResultSoFar() { return *state.result; }

MemoryDosResult runOnMemoryDos(const MemoryDosSetup& setup) {
  MemoryDosResult result;
  result.files = setup.files;
  state.setup = &setup;
  state.result = &result;
  state.handles.clear();
  state.nextHandle = FIRST_FILE_HANDLE;
  state.callCounts.clear();
  state.anyCallCount = 0;
  state.inputPosition = 0;
  state.diskUsed = 0;
  state.programParagraphs = 0;
  state.folders = setup.folders;
  state.missingFolders.clear();
  // The length of 26 is needed because the text holds zero bytes, at the first of which the
  // constructor would otherwise stop. They end the variable and the list; the word 1 and the
  // program's path follow, as DOS 3.0 and later lay it out.
  state.environment = std::string("COMSPEC=C:\\COMMAND.COM\0\0\x01\0", 26) + setup.programPath + std::string(1, '\0');
  const std::string distributed = setup.selfNameField.empty() ? std::string(DISTRIBUTED_NAME) : setup.selfNameField;
  for (uint16_t i = 0; i < SELF_NAME_FIELD_SIZE; ++i)
    selfNameField[i] =
        static_cast<char>(selfNameFieldByte(distributed.data(), static_cast<uint16_t>(distributed.size()), i));
  result.exitCode = meldixMain();
  return result;
}
