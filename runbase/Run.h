// The ground every part of the program stands on: the run's switches and
// result, the program's own path, and the ways the run talks to the user
// and stops. It imports nothing of the program but the DOS types, so that
// the archive reader, the output side and the decoders can use it while run
// control (runctl/) drives them from above.
#pragma once

#include "dos/DosTypes.h"
#include "runbase/RunState.h"

inline constexpr RunOptions& runOptions = runState.options;
inline constexpr RunResult& runResult = runState.result;
inline constexpr uint8_t& dosMajorVersionNumber = runState.dosMajorVersion;

// The self-name field: a name, a zero byte and SELF_NAME_FILL to its end;
// the distributed name in the image, the self-extracting file's own name
// once a tool has made one. The tools write it into the finished file and
// the program never does, so a whole-program optimiser would take it for a
// constant and fold its reads to the distributed name: it is volatile, read
// as it lies in memory.
constexpr uint16_t SELF_NAME_FIELD_SIZE = 76;
constexpr char DISTRIBUTED_NAME[] = "MELDIX.EXE";
constexpr uint16_t DISTRIBUTED_NAME_LENGTH = sizeof DISTRIBUTED_NAME - 1;
constexpr uint8_t SELF_NAME_FILL = 0xFF;
extern volatile char selfNameField[SELF_NAME_FIELD_SIZE];
// The path the program opens itself by, set at start-up: the distributed
// name on DOS 2, the running program's path from DOS 3.0 on. It has storage
// of its own, so that a path longer than the field is kept whole and no
// other file is ever opened in its place.
extern char selfPath[SELF_PATH_CAPACITY];

// Byte `offset` of the self-name field that holds name (nameLength bytes,
// fewer than the field's).
constexpr uint8_t selfNameFieldByte(const char* name, uint16_t nameLength, uint16_t offset) {
  return offset < nameLength ? static_cast<uint8_t>(name[offset]) : offset == nameLength ? 0 : SELF_NAME_FILL;
}

// Messages are byte strings ended by 0xFF, which is never written.
constexpr uint8_t MESSAGE_END = 0xFF;

void printMessage(const char* message);
void printText(const char* text, uint16_t length);
// The program's path and its zero byte, as the messages that name the
// container end.
void printSelfPath();
void ringBell();
void countError();

// The ends of the run. Each writes what the run says at its end, rings and
// counts, and marks the run as ended; from then on the input stream hands out
// no byte and the output buffer writes none, so that a decoder in progress
// runs dry at once and says nothing more. Whoever called them returns, and so
// on up to meldixMain, which returns the error count as exit code; the DOS
// programs' entry code takes the exit. Work in progress is left as it stands:
// nothing is flushed, stamped or closed behind an end.
void failRun(const char* message);
void failRunWithPath(const char* message);
void failWrite(char placeLetter);  // the write-error message with its place letter, a bell on both sides
void endRun();                     // "No matching file(s) found." if nothing was handled
inline bool runEnded() { return runResult.ended; }
