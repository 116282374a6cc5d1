#include "runbase/Run.h"

#include "dos/DosServices.h"
#include "runbase/Messages.h"

RunOptions runOptions;
RunResult runResult;
uint8_t dosMajorVersionNumber;

// The distributed name, as the self-extracting file was made; the tools that
// make such files rewrite the first SELF_NAME_FIELD_SIZE bytes.
#define FILL_8 '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF', '\xFF'
DOS_SELF_NAME_SECTION char selfNameField[SELF_NAME_FIELD_SIZE] = {
    'M', 'E',    'L',    'D',    'I',    'X',    '.',    'E',    'X',    'E',
    0,   FILL_8, FILL_8, FILL_8, FILL_8, FILL_8, FILL_8, FILL_8, FILL_8, '\xFF'};
#undef FILL_8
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

[[noreturn]] static void terminate() { dosTerminate(runResult.errorCount); }

void failRun(const char* message) {
  printMessage(message);
  ringBell();
  countError();
  terminate();
}

void failRunWithPath(const char* message) {
  printMessage(message);
  printSelfPath();
  ringBell();
  countError();
  terminate();
}

void failWrite(char placeLetter) {
  char message[MSG_WRITE_ERROR_SIZE];
  for (uint16_t i = 0; i < sizeof message; ++i) message[i] = MSG_WRITE_ERROR[i];
  message[MSG_WRITE_ERROR_LETTER] = placeLetter;
  ringBell();
  printMessage(message);
  ringBell();
  countError();
  terminate();
}

void endRun() {
  if (!runResult.anyHandled) {
    printMessage(MSG_NO_MATCH);
    ringBell();
    countError();
  }
  terminate();
}
