// The DOS services over POSIX, for build/meldix.
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dos/DosServices.h"
#include "platform/host/HostFileTime.h"
#include "platform/host/HostPaths.h"
#include "platform/host/HostProcess.h"
#include "platform/host/PendingEntry.h"
#include "runbase/Run.h"

namespace {

constexpr uint8_t HOST_DOS_VERSION = 5;
constexpr uint16_t LARGEST_BLOCK_PARAGRAPHS = 0xFE0;
constexpr uint16_t OUTPUT_BLOCK_SEGMENT = 0x1000;

HostProcess process;
uint8_t outputBlock[LARGEST_BLOCK_PARAGRAPHS * 16];

bool isDirectory(int descriptor) {
  struct stat status;
  return fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

void setHostProcess(const HostProcess& startedAs) { process = startedAs; }

void dosDisplayCharacter(uint8_t character) {
  ssize_t ignored = write(STDOUT_FILENO, &character, 1);
  (void)ignored;
}

namespace {

// Whether the last line read ended with a CR: an LF right behind it is the
// rest of that line end (CR LF), and is passed over.
bool lineEndedWithCarriageReturn = false;

}  // namespace

// One line from standard input, as DOS's buffered input reads it into a
// block: CR ends the line and is stored behind what was typed, no LF is
// stored, at most capacity - 1 characters are kept, each one past those rings
// the bell (unless /Q) and is dropped, and a backspace takes the last one
// back. From a pipe or file the characters are echoed to standard output as
// DOS echoes them. From a terminal, which edits and echoes the line itself,
// type-ahead is dropped first and nothing is echoed. Two things are the
// host's own: an LF that does not follow a CR ends the line as well, as the
// host's line end (a terminal's Enter, a line of `echo y`), and the end of
// input ends it, where DOS would wait for ever.
void dosFlushAndReadLine(uint8_t* block) {
  bool terminal = isatty(STDIN_FILENO);
  if (terminal) tcflush(STDIN_FILENO, TCIFLUSH);
  uint8_t capacity = block[0] == 0 ? 1 : block[0];
  uint8_t count = 0;
  for (;;) {
    uint8_t character = 0;
    ssize_t got = read(STDIN_FILENO, &character, 1);
    if (got < 0 && errno == EINTR) continue;
    bool behindCarriageReturn = lineEndedWithCarriageReturn;
    lineEndedWithCarriageReturn = got > 0 && character == '\r';
    if (got <= 0 || character == '\r') break;
    if (character == '\n') {
      if (behindCarriageReturn) continue;
      break;
    }
    if (character == '\b') {
      if (count == 0) continue;
      --count;
      if (!terminal) {
        for (uint8_t erase : {'\b', ' ', '\b'}) dosDisplayCharacter(erase);
      }
      continue;
    }
    if (count + 1 >= capacity) {
      ringBell();
      continue;
    }
    block[2 + count++] = character;
    if (!terminal) dosDisplayCharacter(character);
  }
  block[1] = count;
  block[2 + count] = '\r';
  if (!terminal) dosDisplayCharacter('\r');
}

uint8_t dosMajorVersion() { return HOST_DOS_VERSION; }

namespace {

// The output folder, opened once, at the first member that needs it: every
// output path of a run has the same prefix. Every check and create goes
// through this descriptor, so the folder asked about is the folder written,
// even when a link or folder on the typed path changes meanwhile (while the
// question waits, say). A folder that cannot be opened stays so for the run:
// nothing exists in it and every create fails, as DOS fails a create on a
// path that does not exist.
struct OutputFolder {
  bool tried = false;
  std::string typed;    // the folder part of the host path, as hostOutputEntry gives it
  int descriptor = -1;  // -1: it could not be opened
};

OutputFolder outputFolder;

// The folder and the file name of an output path; false when DOS refuses the
// name or the folder could not be opened.
bool outputEntry(const char* dosPath, int& folder, std::string& name) {
  HostOutputEntry entry;
  if (!hostOutputEntry(dosPath, entry)) return false;
  if (!outputFolder.tried || outputFolder.typed != entry.folder) {
    if (outputFolder.descriptor >= 0) close(outputFolder.descriptor);
    const char* typed = entry.folder.empty() ? "." : entry.folder.c_str();
    outputFolder.descriptor = open(typed, O_PATH | O_DIRECTORY | O_CLOEXEC);
    outputFolder.typed = entry.folder;
    outputFolder.tried = true;
  }
  folder = outputFolder.descriptor;
  name = entry.name;
  return folder >= 0;
}

// Whether DOS's create would replace the entry in the member's place: not a
// folder, and not a regular file we may not write (DOS keeps a read-only
// file). Anything else goes, a link or a FIFO too; an entry that is gone
// meanwhile is no fault.
bool mayReplace(int folder, const std::string& name) {
  struct stat status;
  if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(status.st_mode)) return false;
  return !S_ISREG(status.st_mode) || faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

// The file is always created new, and opened only by its creator: nothing
// is written through a hard or symbolic link, into a FIFO, or into a file
// another run is writing. Without replacing, a name taken by the time of the
// create (another run) fails it, so two runs never write into one file.
// Replacing creates the new file under a temporary name in the same folder
// and renames it over the old entry at once, before anything is written: a
// create that fails leaves the old entry as it was, as DOS's create fails
// before it truncates, and a run that ends early leaves what it wrote under
// the member's name, as on DOS.
Status dosCreateFile(const char* path, bool replacing, uint16_t& handle) {
  int folder = -1;
  std::string name;
  if (!outputEntry(path, folder, name)) return Status::FAILED;
  if (replacing && !mayReplace(folder, name)) return Status::FAILED;
  // The temporary name is one no DOS name can take (DOS makes names
  // upper-case), and a signal between its create and its rename removes it.
  char temporary[PENDING_NAME_LENGTH + 1];
  int descriptor = replacing ? createPendingFile(folder, 0666, temporary)
                             : openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) return Status::FAILED;
  if (descriptor > 0xFFFF || (replacing && renameat(folder, temporary, folder, name.c_str()) != 0)) {
    if (replacing) {
      removePendingFile();
    } else {
      unlinkat(folder, name.c_str(), 0);
    }
    close(descriptor);
    return Status::FAILED;
  }
  if (replacing) forgetPendingFile();
  handle = static_cast<uint16_t>(descriptor);
  return Status::OK;
}

Status dosOpenFile(const char* path, uint8_t, uint16_t& handle) {
  std::string hostPath = hostPathFromDos(path);
  int descriptor = open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return Status::FAILED;
  if (isDirectory(descriptor) || fcntl(descriptor, F_SETFL, 0) != 0 || descriptor > 0xFFFF) {
    close(descriptor);
    return Status::FAILED;
  }
  handle = static_cast<uint16_t>(descriptor);
  return Status::OK;
}

// A folder is the one entry DOS cannot open for reading, so it is not asked
// about: the create decides, and fails.
ExistingEntry dosExistingEntry(const char* path, uint8_t) {
  int folder = -1;
  std::string name;
  struct stat status;
  bool exists = outputEntry(path, folder, name) && fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(status.st_mode);
  return exists ? ExistingEntry::PLAIN_FILE : ExistingEntry::NONE;
}

void dosCloseFile(uint16_t handle) { close(handle); }

Status dosReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& bytesRead) {
  uint16_t total = 0;
  while (total < count) {
    ssize_t got = read(handle, buffer + total, count - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      if (total != 0) break;
      return Status::FAILED;
    }
    if (got == 0) break;
    total = static_cast<uint16_t>(total + got);
  }
  bytesRead = total;
  return Status::OK;
}

// A full disk is a short count, as on DOS; other errors fail the call.
Status dosWriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& bytesWritten) {
  uint16_t total = 0;
  while (total < count) {
    ssize_t put = write(handle, buffer + total, count - total);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      if (total != 0 || errno == ENOSPC || errno == EFBIG) break;
      return Status::FAILED;
    }
    total = static_cast<uint16_t>(total + put);
  }
  bytesWritten = total;
  return Status::OK;
}

Status dosWriteBlock(uint16_t handle, const FarByte* buffer, uint16_t count, uint16_t& bytesWritten) {
  return dosWriteFile(handle, buffer, count, bytesWritten);
}

// DOS file positions are 32 bits wide: a host file read past 4 GiB - 1
// fails as a read does, so that no position wraps round to the file's start.
Status dosMoveFilePointer(uint16_t handle, uint32_t offset, SeekOrigin origin, uint32_t& position) {
  off_t result =
      lseek(handle,
            origin == SeekOrigin::START ? static_cast<off_t>(offset) : static_cast<off_t>(static_cast<int32_t>(offset)),
            origin == SeekOrigin::START ? SEEK_SET : SEEK_CUR);
  if (result < 0 || result > static_cast<off_t>(UINT32_MAX)) return Status::FAILED;
  position = static_cast<uint32_t>(result);
  return Status::OK;
}

void dosDropBlock(const FarByte*, uint16_t) {}

bool dosIsCharacterDevice(uint16_t handle) { return isatty(handle) == 1; }

Status dosAllocateMemory(uint16_t paragraphs, uint16_t& segmentOrLargest) {
  if (paragraphs > LARGEST_BLOCK_PARAGRAPHS) {
    segmentOrLargest = LARGEST_BLOCK_PARAGRAPHS;
    return Status::FAILED;
  }
  segmentOrLargest = OUTPUT_BLOCK_SEGMENT;
  return Status::OK;
}

FarByte* dosMemoryBlock(uint16_t) { return outputBlock; }

Status dosResizeProgramBlock(const uint8_t*) { return Status::OK; }

void dosTerminate(uint8_t exitCode) { _exit(exitCode); }

Status dosSetFileDateTime(uint16_t handle, uint16_t time, uint16_t date) {
  return setHostFileDateTime(handle, time, date) ? Status::OK : Status::FAILED;
}

void dosCopyCommandTail(uint8_t* destination) {
  destination[0] = static_cast<uint8_t>(process.commandTail.size());
  for (size_t i = 0; i < process.commandTail.size() && i < 127; ++i)
    destination[1 + i] = static_cast<uint8_t>(process.commandTail[i]);
}

uint8_t dosEnvironmentByte(uint16_t offset) {
  return offset < process.environment.size() ? static_cast<uint8_t>(process.environment[offset]) : 0;
}

bool dosNamesSameFile(const char* outputPath, const char* programPath) {
  int folder = -1;
  std::string name;
  struct stat outputStatus, programStatus;
  if (!outputEntry(outputPath, folder, name) || fstatat(folder, name.c_str(), &outputStatus, 0) != 0) return false;
  if (stat(hostPathFromDos(programPath).c_str(), &programStatus) != 0) return false;
  return outputStatus.st_dev == programStatus.st_dev && outputStatus.st_ino == programStatus.st_ino;
}

// The self-test covers every read-only loaded segment of this executable:
// its code, constants and message texts. The check word lies in writable
// data, where the seal step of the build writes it behind its marker.
extern "C" {
__attribute__((used)) volatile struct {
  char marker[8];
  uint16_t checkWord;
} meldixImageSeal = {{'M', 'L', 'D', 'X', 'S', 'E', 'A', 'L'}, 0};
}

namespace {

struct CoveredSpan {
  const uint8_t* start;
  size_t length;
};

std::vector<CoveredSpan> coveredSpans() {
  std::vector<CoveredSpan> spans;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* found = static_cast<std::vector<CoveredSpan>*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type == PT_LOAD && (header.p_flags & PF_W) == 0) {
            found->push_back({reinterpret_cast<const uint8_t*>(info->dlpi_addr + header.p_vaddr), header.p_filesz});
          }
        }
        return 1;  // the first object is the executable itself
      },
      &spans);
  return spans;
}

}  // namespace

// The segments hold the sanitizers' redzones too; reading them is the point.
__attribute__((no_sanitize("address"))) uint16_t dosCopyCoveredImage(uint32_t offset, uint8_t* destination,
                                                                     uint16_t capacity) {
  static const std::vector<CoveredSpan> spans = coveredSpans();
  for (const CoveredSpan& span : spans) {
    if (offset >= span.length) {
      offset -= static_cast<uint32_t>(span.length);
      continue;
    }
    size_t count = span.length - offset < capacity ? span.length - offset : capacity;
    for (size_t i = 0; i < count; ++i) destination[i] = span.start[offset + i];
    return static_cast<uint16_t>(count);
  }
  return 0;
}

uint16_t dosStoredCheckWord() { return meldixImageSeal.checkWord; }

uint32_t dosStubImageLength() { return process.stubImageLength; }
