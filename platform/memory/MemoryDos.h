// A scriptable DOS for tests, the fuzzer and the tools that check archives:
// files live in memory, standard output is recorded, the version and the
// memory DOS grants are set per run, and any call can be made to fail.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using MemoryDosBytes = std::vector<uint8_t>;

// The DOS functions, as counted for fault injection.
enum class DosCall : uint8_t {
  DISPLAY,
  READ_LINE,
  VERSION,
  CREATE,
  MAKE_FOLDER,
  OPEN,
  CLOSE,
  READ,
  WRITE,
  SEEK,
  DEVICE_INFO,
  ALLOCATE,
  RESIZE,
  SET_TIME,
};

enum class FaultKind : uint8_t {
  NONE,
  ERROR,        // the call reports failure
  SHORT_COUNT,  // a read or write moves half of what was asked
  ZERO_COUNT,   // a read or write moves nothing
};

// A read-only file read in place from the caller's storage rather than
// copied into MemoryDosSetup::files: read fills `into` with `count` bytes from
// `offset`, which the in-memory DOS keeps within size.
struct MemoryDosServedFile {
  uint32_t size = 0;
  std::function<void(uint32_t offset, uint8_t* into, uint16_t count)> read;
};

// Takes the files the program creates in place of MemoryDosResult::files,
// for a caller that streams them elsewhere: the path as the program names
// it, every write (it returns how many bytes it took: fewer is a full disk),
// the date stamp and the close. Such a file is never read back.
class MemoryDosFileSink {
 public:
  virtual bool create(const char* path) = 0;
  virtual uint16_t write(const uint8_t* bytes, uint16_t count) = 0;
  virtual bool setDateTime(uint16_t date, uint16_t time) = 0;
  virtual void close() = 0;

 protected:
  ~MemoryDosFileSink() = default;
};

struct MemoryDosSetup {
  uint8_t majorVersion = 5;
  std::string commandTail;                                 // as DOS passes it: usually one blank in front
  std::string programPath = "C:\\MELDIX.EXE";              // in the environment block (DOS 3.0 and later)
  std::string selfNameField;                               // if set: the distributed name in the self-name field
  std::string standardInput;                               // answers to the overwrite question, one per line
  std::map<std::string, MemoryDosBytes> files;             // keyed by the DOS path as the program names it
  std::map<std::string, MemoryDosServedFile> servedFiles;  // the same, read in place; only opened and read
  MemoryDosFileSink* fileSink = nullptr;                   // if set: takes every created file
  std::set<std::string> uncreatable;  // upper-case paths whose create fails (read-only, no such folder)
  // Upper-case paths of the folders there before the run. Every other folder
  // is taken to be there too, but one whose 39h failed (a fault, or a file
  // of its name) and a file's path: a path through those fails to create
  // and open, as on DOS.
  std::set<std::string> folders;
  std::set<std::string> devices;  // upper-case names of character devices (EMMXXXX0), in every folder, any extension
  uint16_t inputBufferLimit = 0xFFFF;        // largest input buffer the resize grants, in bytes
  uint16_t largestBlockParagraphs = 0xFFFF;  // largest free block for the output buffer
  // If set: the memory as DOS has it when it loaded the program into the
  // last free memory, as LOWMEM.COM arranges it: this many paragraphs from
  // the input buffer's start on, shared by the program's block and the free
  // block behind it. A resize gets what fits; 48h then finds what the resize
  // left, less the paragraph of the control block DOS puts in front of it.
  // The two limits above still apply.
  uint16_t sharedParagraphs = 0;
  uint32_t diskSpace = 0xFFFFFFFF;            // bytes that files may grow by in all; then writes are short
  uint32_t standardOutputSpace = 0xFFFFFFFF;  // bytes that standard output takes in all; then writes are short
  bool standardOutputIsDevice = false;        // the console (a character device), not a redirected file
  bool corruptImage = false;                  // the self-test sees a damaged image
  // The load image length of the stub the program file carries, which the
  // archive starts behind; 0: that of this build's first stub.
  uint32_t stubImageLength = 0;
  // Fault injection: the faultIndex-th call (from 0) counted in faultCall,
  // or of any kind when faultAnyCall is set, fails as faultKind says.
  FaultKind faultKind = FaultKind::NONE;
  bool faultAnyCall = false;
  DosCall faultCall = DosCall::READ;
  uint32_t faultIndex = 0;
  // Hang guard: in a run that makes more DOS calls than this, every call
  // past the limit fails and writes nothing, so that the run ends, with what
  // it wrote up to the limit (0: no limit). The result then has
  // stoppedAtCallLimit set.
  uint32_t callLimit = 0;
  bool recordCalls = false;  // fill MemoryDosResult::calls
};

// One DOS call as the program made it: the handle it names, or the path it
// opens or creates.
struct MemoryDosCallRecord {
  DosCall call = DosCall::DISPLAY;
  uint16_t handle = 0;
  std::string path;
  bool fromBlock = false;   // a write from the output buffer's memory block
  size_t outputBefore = 0;  // the size of standard output when the call was made
};

struct MemoryDosFileTimes {
  uint16_t date = 0;
  uint16_t time = 0;
  bool stamped = false;
};

struct MemoryDosResult {
  std::string standardOutput;
  std::string deviceOutput;  // what was written into the devices of MemoryDosSetup::devices
  int exitCode = -1;         // what the program returned at its end
  std::map<std::string, MemoryDosBytes> files;
  std::map<std::string, MemoryDosFileTimes> times;
  std::vector<std::string> madeFolders;  // the paths 39h made, in order, as the program names them
  uint32_t callCount = 0;                // DOS calls made in all
  uint16_t inputBufferSize = 0;          // what the memory plan settled
  uint16_t outputCapacity = 0;
  uint32_t largestRead = 0;   // the largest read size asked of the container
  uint64_t droppedBytes = 0;  // output that /T decoded and dropped
  std::vector<uint16_t> readSizes;
  bool stoppedAtCallLimit = false;         // the run went past MemoryDosSetup::callLimit
  std::vector<MemoryDosCallRecord> calls;  // every call in order, with MemoryDosSetup::recordCalls
};

// Runs the whole program, start-up to exit, on the in-memory DOS.
MemoryDosResult runOnMemoryDos(const MemoryDosSetup& setup);

// The result of the run in progress as it stands, for an observer of the
// core's member loop (runbase/MemberObserver.h) while the program runs.
const MemoryDosResult& memoryDosResultSoFar();
