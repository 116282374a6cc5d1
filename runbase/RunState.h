// The run state: every field the program changes from one member, one
// command line and one run to the next, as one struct in static storage. A
// run starts with `runState = RunState{}` (runctl/RunControl.cpp), so that
// nothing is carried from one run to the next when a tool runs the core
// many times in one process. The types are here, below every part of the
// program; what they mean and the operations on them are the parts' own,
// whose headers name their fields of the state. The buffers and tables that
// start-up sizes and every member overwrites (the input buffer, the decoder
// table area, the stack) and the decoders' working state, which each decoder
// sets up when it starts, are not part of it.
#pragma once

#include "dos/DosTypes.h"

// Command-line switches.
struct RunOptions {
  bool reuse;     // /R: overwrite existing files without asking
  bool quiet;     // /Q: ringBell stays silent
  bool toStdout;  // /P: member data to standard output
  bool testOnly;  // /T: decode and check only; wins over /P
};

struct RunResult {
  uint8_t errorCount;  // the exit code; stops at 255 so that 256 errors never read as a clean run
  bool anyHandled;     // a member was opened for output, or the help screen was shown
  bool ended;          // the run has ended (runbase/Run.h): each part returns, up to meldixMain
};

// Password (archive/InputStream.h).
constexpr uint8_t MAX_PASSWORD_LENGTH = 32;
struct Password {
  uint8_t length;  // 0: no password
  uint8_t text[MAX_PASSWORD_LENGTH];
};

// Selection patterns (archive/Selection.h). A pattern's positions hold
// folded characters, '?' for any character, and blanks where the filespec
// left them empty.
constexpr uint8_t MAX_PATTERNS = 16;
constexpr uint8_t PATTERN_NAME_SIZE = 8;
constexpr uint8_t PATTERN_SIZE = 11;  // 8 name characters, 3 extension characters, no dot
struct NamePattern {
  uint8_t characters[PATTERN_SIZE];
};
struct SelectionList {
  uint8_t patternCount;                // 0: every member is selected
  NamePattern patterns[MAX_PATTERNS];  // in command-line order
};

// The output path (output/OutputFile.h): the typed prefix from the start of
// the text, then the member name. The patterns and the path together take
// at most WORK_AREA_SIZE bytes, a limit of the command line's.
constexpr uint16_t WORK_AREA_SIZE = 252;
struct OutputPath {
  char text[WORK_AREA_SIZE];
  uint16_t namePosition;  // right behind the prefix; the member name goes here
};

// The input stream (archive/InputStream.h).
struct InputStream {
  uint16_t containerHandle;    // 0 until the container is opened, 0 again once closed
  uint16_t bufferSize;         // B: 1,024 to 16,384 in steps of 1,024, fixed at start-up
  uint8_t* bufferedNext;       // first byte read but not yet handed to a window
  uint16_t bufferedCount;      // bytes read but not yet handed to a window
  uint32_t containerPosition;  // container offset just behind the last read
  const uint8_t* windowNext;   // next unconsumed window byte; the window ends at bufferedNext
  uint16_t windowCount;        // unconsumed window bytes; a new window is drawn only at 0
  uint32_t memberBudget;       // bytes that may still be drawn into windows; 0 is end of data. Unsigned,
                               // so that members of 2 GiB and more up to 4 GiB - 1 are read in full
  uint8_t descrambleLength;    // password length in force; 0 while a header is read
  uint8_t descrambleIndex;     // password byte used last; equal to descrambleLength before a member's first byte
  bool smallReads;             // a header scan with selection patterns: reads of HEADER_READ_SIZE
};

// The member header (archive/MemberHeader.h), and where the member's data lie.
constexpr uint8_t NAME_FIELD_SIZE = 13;
struct MemberHeader {
  uint8_t method;                 // 0 is the end marker
  uint8_t name[NAME_FIELD_SIZE];  // as stored; zero-terminated unless the archive is malformed
  uint32_t packedSize;
  uint16_t date;          // DOS packed date, handed unchanged to the date stamp
  uint16_t time;          // DOS packed time
  uint16_t crc;           // CRC-16 of the uncompressed data
  uint32_t unpackedSize;  // for method 1 equal to packedSize; no decoder relies on it
};
// The folder the members in hand go into (archive/FolderRecord.h: the
// record that names it, its path's bytes and its limit).
constexpr uint8_t FOLDER_PATH_MAX = 64;
struct CurrentFolder {
  uint8_t length;                 // 0: the output folder itself, as before any record
  uint8_t path[FOLDER_PATH_MAX];  // as the last record gives it: its levels parted by backslashes, no zero byte
};
struct MemberPlace {
  uint32_t dataStart;   // container offset of the first packed byte
  uint32_t packedSize;  // as read, whatever a decoder consumes
  // Kept for an observer of the member loop only (runbase/MemberObserver.h):
  uint32_t scanStart;    // where the scan for the header began
  uint32_t headerStart;  // the mark of the header being read; NO_OFFSET while none is
};

// The output buffer (output/OutputBuffer.h).
struct OutputBuffer {
  FarByte* storage;   // a DOS memory block of capacity bytes
  uint16_t capacity;  // paragraphs granted × 16; 32 to 65,024
  uint16_t count;     // bytes held, 0 to capacity; 0 between members
  uint16_t handle;    // created file, 1 under /P, 0 while no output is open (always 0 under /T)
  uint16_t crc;       // running CRC-16 of the member's output
};

// The run-length expansion (decode/RepeatExpander.h).
struct RepeatState {
  uint8_t lastByte;    // byte last received; 0 after a run or an escaped mark; REPEAT_MARK: a count is awaited
  uint8_t repeatByte;  // the byte a run repeats
  bool expandRuns;     // the method's setting: false passes every byte through (method 5)
};

struct RunState {
  RunOptions options;
  RunResult result;
  uint8_t dosMajorVersion;
  Password password;
  SelectionList selection;
  OutputPath outputPath;
  InputStream input;
  MemberHeader member;
  MemberPlace memberPlace;
  CurrentFolder folder;
  OutputBuffer output;
  RepeatState repeat;
};

extern RunState runState;
// Each part's header names its fields of the state (inputStream,
// memberHeader, outputBuffer...), as constant references that cost nothing.
