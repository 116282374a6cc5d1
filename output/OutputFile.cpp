#include "output/OutputFile.h"

#include "archive/FolderRecord.h"
#include "archive/MemberHeader.h"
#include "archive/Selection.h"
#include "dos/DosServices.h"
#include "output/FolderName.h"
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

uint8_t folderPartLength() {
  uint8_t length = currentFolder.length;
  return length == 0 ? 0 : static_cast<uint8_t>(length + 1);
}

static char* folderPart() { return outputPath.text + outputPath.namePosition; }

// Whether the output path as it stands, its drive aside, is at most
// DOS_PATH_LIMIT + allowance bytes long.
static bool pathFits(uint8_t allowance) {
  const char* path = outputPathText();
  uint16_t length = 0;
  while (path[length] != 0) ++length;
  if (path[0] != 0 && path[1] == ':') length = static_cast<uint16_t>(length - 2);
  return length <= DOS_PATH_LIMIT + allowance;
}

// Judges the current folder's path and, unless it is refused or too long
// for DOS with `allowance` bytes more, makes each of its levels from the top
// down. A level that is there already fails 39h and is used as it is.
static OutputOpening makeFolder(uint8_t allowance) {
  const CurrentFolder& folder = currentFolder;
  if (folderPathVerdict(folder.path, folder.length).refusal != FolderRefusal::NONE) return OutputOpening::UNSAFE;
  if (!pathFits(allowance)) return OutputOpening::PATH_TOO_LONG;
  char* part = folderPart();
  for (uint8_t end = 0; end <= folder.length; ++end) {
    if (part[end] != FOLDER_SEPARATOR) continue;
    part[end] = 0;
    dosMakeFolder(outputPathText());
    part[end] = FOLDER_SEPARATOR;
  }
  return OutputOpening::READY;
}

// The folder's bytes go in as the announce line shows them: a folder that
// holds a byte shown otherwise is refused, and never made. The backslash
// behind them counts against the limit as a member's name would.
void enterFolderOutput() {
  const CurrentFolder& folder = currentFolder;
  char* part = folderPart();
  for (uint8_t i = 0; i < folder.length; ++i) part[i] = shownNameCharacter(folder.path[i]);
  part[folder.length] = FOLDER_SEPARATOR;
  part[folder.length + 1] = 0;
  if (runOptions.testOnly || runOptions.toStdout || selectionList.patternCount != 0 || folder.length == 0) return;
  (void)makeFolder(1);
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
  bool inFolder = currentFolder.length != 0;
  if (inFolder) {
    OutputOpening folderOpening = makeFolder(0);
    if (folderOpening != OutputOpening::READY) return folderOpening;
  }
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
    if (!inFolder) {
      failRun(MSG_CREATE_FAILED);
      return OutputOpening::FAILED;
    }
    return OutputOpening::CREATE_FAILED;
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
