#include "output/OutputFile.h"

#include "archive/MemberHeader.h"
#include "dos/DosServices.h"
#include "output/OutputBuffer.h"
#include "output/OutputName.h"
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

bool isSafeOutputName(const uint8_t* nameField) {
  return outputNameRefusal(nameField) == NameRefusal::NONE && !dosNamesSameFile(outputPathText(), selfPath);
}
