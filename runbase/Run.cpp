#include "runbase/Run.h"

#include "dos/DosServices.h"
#include "runbase/MemberObserver.h"
#include "runbase/Messages.h"

RunState runState;
#if !defined(MELDIX_DOS16)
const MemberObserver* memberObserver;
bool memberLoopStopRequested;
#endif

// The distributed self-name field, byte by byte as selfNameFieldByte makes
// it; the tools that make self-extracting files rewrite it.
#define FIELD_1(i) static_cast<char>(selfNameFieldByte(DISTRIBUTED_NAME, DISTRIBUTED_NAME_LENGTH, i))
#define FIELD_4(i) FIELD_1(i), FIELD_1(i + 1), FIELD_1(i + 2), FIELD_1(i + 3)
#define FIELD_16(i) FIELD_4(i), FIELD_4(i + 4), FIELD_4(i + 8), FIELD_4(i + 12)
#define DISTRIBUTED_FIELD FIELD_16(0), FIELD_16(16), FIELD_16(32), FIELD_16(48), FIELD_4(64), FIELD_4(68), FIELD_4(72)
[[maybe_unused]] constexpr char DISTRIBUTED_FIELD_BYTES[] = {DISTRIBUTED_FIELD};
static_assert(sizeof DISTRIBUTED_FIELD_BYTES == SELF_NAME_FIELD_SIZE);
DOS_SELF_NAME_SECTION volatile char selfNameField[SELF_NAME_FIELD_SIZE] = {DISTRIBUTED_FIELD};
#undef DISTRIBUTED_FIELD
#undef FIELD_16
#undef FIELD_4
#undef FIELD_1
char selfPath[SELF_PATH_CAPACITY];
static_assert(SELF_PATH_CAPACITY > SELF_NAME_FIELD_SIZE);

void printText(const char* text, uint16_t length) {
  uint16_t written = 0;
  (void)dosWriteFile(STANDARD_OUTPUT, reinterpret_cast<const uint8_t*>(text), length, written);
}

void printMessage(const char* message) {
  uint16_t length = 0;
  while (static_cast<uint8_t>(message[length]) != MESSAGE_END) ++length;
  printText(message, length);
}

void printSelfPath() {
  uint16_t length = 0;
  while (selfPath[length] != 0) ++length;
  printText(selfPath, static_cast<uint16_t>(length + 1));
}

void ringBell() {
  if (!runOptions.quiet) dosDisplayCharacter(0x07);
}

void countError() {
  if (runResult.errorCount != 0xFF) ++runResult.errorCount;
}

// The common end of the ends that count an error. The window of no bytes
// and no budget left makes every read of the input stream fail from here on
// without asking DOS, so that a decoder runs dry at once.
[[gnu::noinline]] static void ringCountAndEnd() {
  ringBell();
  countError();
  runResult.ended = true;
  runState.input.windowCount = 0;
  runState.input.memberBudget = 0;
}

void failRun(const char* message) {
  printMessage(message);
  ringCountAndEnd();
}

void failRunWithPath(const char* message) {
  printMessage(message);
  printSelfPath();
  ringCountAndEnd();
}

void failWrite(char placeLetter) {
  writeErrorMessage[MSG_WRITE_ERROR_LETTER] = placeLetter;
  ringBell();
  printMessage(writeErrorMessage);
  ringCountAndEnd();
}

// No decoder is running when the run ends here: the input needs no stop.
void endRun() {
  if (!runResult.anyHandled) return failRun(MSG_NO_MATCH);
  runResult.ended = true;
}
