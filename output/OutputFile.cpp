#include "output/OutputFile.h"

#include "archive/MemberHeader.h"
#include "dos/DosServices.h"
#include "output/OutputBuffer.h"
#include "output/OutputName.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"

constexpr uint8_t ANSWER_CAPACITY = 2;

static const char* outputPathText() { return outputPath.text; }

static uint8_t openAccess() { return dosMajorVersionNumber >= 3 ? (ACCESS_READ | SHARE_DENY_NONE) : ACCESS_READ; }

static bool userAllowsOverwrite() {
  printMessage(MSG_FILE_EXISTS);
  uint8_t answer[ANSWER_CAPACITY + 2] = {ANSWER_CAPACITY, 0, 0, 0};
  dosFlushAndReadLine(answer);
  if (answer[2] != 'y' && answer[2] != 'Y') return false;
  printMessage(MSG_CRLF);
  return true;
}

// Whether a member name may become a file: one that outputNameRefusal
// (output/OutputName.h) passes, and not the running program itself.
static bool isSafeOutputName() {
  return outputNameRefusal(memberHeader.name) == NameRefusal::NONE && !dosNamesSameFile(outputPathText(), selfPath);
}

OutputOpening openOutput() {
  OutputBuffer& out = outputBuffer;
  out.crc = 0;
  if (runOptions.testOnly) {
    runResult.anyHandled = true;
    return OutputOpening::READY;
  }
  if (runOptions.toStdout) {
    out.handle = STANDARD_OUTPUT;
    dosDisplayCharacter('\r');
    dosDisplayCharacter('\n');
    runResult.anyHandled = true;
    return OutputOpening::READY;
  }
  if (!isSafeOutputName()) return OutputOpening::UNSAFE;
  // Asked also under /R: a device of the name (one a driver added, which
  // the list of names cannot know) would take the data, and the question
  // would be about it.
  ExistingEntry existing = dosExistingEntry(outputPathText(), openAccess());
  if (existing == ExistingEntry::CHARACTER_DEVICE) return OutputOpening::UNSAFE;
  bool replacing = runOptions.reuse;
  if (!replacing && existing == ExistingEntry::PLAIN_FILE) {
    if (!userAllowsOverwrite()) return OutputOpening::KEPT;
    replacing = true;
  }
  uint16_t handle = 0;
  if (dosCreateFile(outputPathText(), replacing, handle) == Status::FAILED) {
    failRun(MSG_CREATE_FAILED);
    return OutputOpening::FAILED;
  }
  out.handle = handle;
  runResult.anyHandled = true;
  return OutputOpening::READY;
}

Status stampOutputDate() {
  if (runOptions.toStdout || runOptions.testOnly) return Status::OK;
  if (dosSetFileDateTime(outputBuffer.handle, memberHeader.time, memberHeader.date) == Status::OK) return Status::OK;
  printMessage(MSG_DATESTAMP_FAILED);
  return Status::FAILED;
}

void closeOutput() {
  if (!runOptions.toStdout && !runOptions.testOnly && outputBuffer.handle > 1) dosCloseFile(outputBuffer.handle);
  outputBuffer.handle = 0;
}
