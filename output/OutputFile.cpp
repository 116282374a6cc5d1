#include "output/OutputFile.h"

#include "archive/MemberHeader.h"
#include "dos/DosServices.h"
#include "output/OutputBuffer.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"

OutputPath outputPath;

constexpr uint8_t ANSWER_CAPACITY = 2;

static const char* outputPathText() { return outputPath.text + outputPath.start; }

static uint8_t openAccess() { return dosMajorVersionNumber >= 3 ? (ACCESS_READ | SHARE_DENY_NONE) : ACCESS_READ; }

static bool userAllowsOverwrite() {
  printMessage(MSG_FILE_EXISTS);
  uint8_t answer[ANSWER_CAPACITY + 2] = {ANSWER_CAPACITY, 0, 0, 0};
  dosFlushAndReadLine(answer);
  if (answer[2] != 'y' && answer[2] != 'Y') return false;
  printMessage(MSG_CRLF);
  return true;
}

Status openOutput() {
  OutputBuffer& out = outputBuffer;
  out.crc = 0;
  if (runOptions.testOnly) {
    runResult.anyHandled = true;
    return Status::OK;
  }
  if (runOptions.toStdout) {
    out.handle = STANDARD_OUTPUT;
    dosDisplayCharacter('\r');
    dosDisplayCharacter('\n');
    runResult.anyHandled = true;
    return Status::OK;
  }
  bool replacing = runOptions.reuse;
  if (!replacing && dosFileExists(outputPathText(), openAccess())) {
    if (!userAllowsOverwrite()) return Status::FAILED;
    replacing = true;
  }
  uint16_t handle = 0;
  if (dosCreateFile(outputPathText(), replacing, handle) == Status::FAILED) failRun(MSG_CREATE_FAILED);
  out.handle = handle;
  runResult.anyHandled = true;
  return Status::OK;
}

void stampOutputDate() {
  if (runOptions.toStdout || runOptions.testOnly) return;
  if (dosSetFileDateTime(outputBuffer.handle, memberHeader.time, memberHeader.date) == Status::FAILED) {
    printMessage(MSG_DATESTAMP_FAILED);
  }
}

void closeOutput() {
  if (!runOptions.toStdout && !runOptions.testOnly && outputBuffer.handle > 1) dosCloseFile(outputBuffer.handle);
  outputBuffer.handle = 0;
}

// Device names that DOS opens whatever directory or extension is given.
static const char DEVICE_NAMES[] = "CON\0PRN\0AUX\0NUL\0COM1\0COM2\0COM3\0COM4\0LPT1\0LPT2\0LPT3\0CLOCK$\0";

// DOS's create drops the blanks of a name wherever they stand, so "C ON"
// and "CON " are CON as well.
static bool isDeviceName(const uint8_t* nameField) {
  for (const char* device = DEVICE_NAMES; *device != 0;) {
    const uint8_t* character = nameField;
    const char* letter = device;
    for (;; ++character) {
      if (*character == ' ') continue;
      uint8_t upper = *character >= 'a' && *character <= 'z' ? static_cast<uint8_t>(*character - 0x20) : *character;
      if (*letter == 0 || upper != static_cast<uint8_t>(*letter)) break;
      ++letter;
    }
    if (*letter == 0 && (*character == 0 || *character == '.')) return true;
    while (*device != 0) ++device;
    ++device;
  }
  return false;
}

// Characters that DOS refuses in a name, or that one DOS creates and another
// refuses or drops; bytes from 80h on are such too, and control characters
// and the path characters are never part of a file name.
static const char UNSAFE_CHARACTERS[] = "\"\\/:;<=>[]|,";

bool isSafeOutputName(const uint8_t* nameField) {
  uint8_t length = 0;
  uint8_t dots = 0;
  while (length < NAME_FIELD_SIZE && nameField[length] != 0) {
    uint8_t character = nameField[length];
    if (character < 0x20 || character >= 0x7F) return false;
    for (const char* unsafe = UNSAFE_CHARACTERS; *unsafe != 0; ++unsafe) {
      if (character == static_cast<uint8_t>(*unsafe)) return false;
    }
    if (character == '.') ++dots;
    ++length;
  }
  // A full field without a zero byte is no DOS name (those have at most 12
  // characters). DOS refuses a name that begins with a blank or holds a
  // second dot; "." and ".." are folders.
  if (length == 0 || length == NAME_FIELD_SIZE || nameField[0] == ' ' || dots > 1) return false;
  if (nameField[0] == '.' && length == 1) return false;
  if (isDeviceName(nameField)) return false;
  return !dosNamesSameFile(outputPathText(), selfPath);
}
