// The ground every part of the program stands on: the run's switches and
// result, the program's own path, and the ways the run talks to the user
// and stops. It imports nothing of the program but the DOS types, so that
// the archive reader, the output side and the decoders can use it while run
// control (runctl/) drives them from above.
#pragma once

#include "dos/DosTypes.h"

// Command-line switches, and the header-reading flag of the archive reader.
struct RunOptions {
  bool reuse;          // /R: overwrite existing files without asking
  bool quiet;          // /Q: ringBell stays silent
  bool toStdout;       // /P: member data to standard output
  bool testOnly;       // /T: decode and check only; wins over /P
  bool readingHeader;  // set by readMemberHeader while it runs
};

struct RunResult {
  uint8_t errorCount;  // the exit code; stops at 255 so that 256 errors never read as a clean run
  bool anyHandled;     // a member was opened for output, or the help screen was shown
};

extern RunOptions runOptions;
extern RunResult runResult;
extern uint8_t dosMajorVersionNumber;

// The self-name field: the distributed name, a zero byte and 0xFF fill in the
// image, as the tools that make self-extracting files write it.
constexpr uint16_t SELF_NAME_FIELD_SIZE = 76;
extern char selfNameField[SELF_NAME_FIELD_SIZE];
// The path the program opens itself by, set at start-up: the distributed
// name on DOS 2, the running program's path from DOS 3.0 on. It has storage
// of its own, so that a path longer than the field is kept whole and no
// other file is ever opened in its place.
extern char selfPath[SELF_PATH_CAPACITY];

// Messages are byte strings ended by 0xFF, which is never written.
constexpr uint8_t MESSAGE_END = 0xFF;

void printMessage(const char* message);
void printText(const char* text, uint16_t length);
// The program's path and its zero byte, as the messages that name the
// container end.
void printSelfPath();
void ringBell();
void countError();
[[noreturn]] void failRun(const char* message);
[[noreturn]] void failRunWithPath(const char* message);
[[noreturn]] void failWrite(char placeLetter);
[[noreturn]] void endRun();
