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

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "dos/DosServices.h"
#include "output/OutputFile.h"
#include "platform/host/HostFileTime.h"
#include "platform/host/HostImage.h"
#include "platform/host/HostPaths.h"
#include "platform/host/HostProcess.h"
#include "platform/host/PendingEntry.h"
#include "runbase/Run.h"

namespace {

bool isDirectory(int descriptor) {
  struct stat status;
  return fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

void dosDisplayCharacter(uint8_t character) {
  ssize_t ignored = write(STDOUT_FILENO, &character, 1);
  (void)ignored;
}

namespace {

// One byte of standard input: 1, 0 at its end, -1 when the read fails.
int readStandardInputByte(uint8_t& character) {
  for (;;) {
    ssize_t got = read(STDIN_FILENO, &character, 1);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? 1 : got == 0 ? 0 : -1;
  }
}

}  // namespace

// From a terminal, which edits and echoes the line itself, type-ahead is
// dropped first.
void dosFlushAndReadLine(uint8_t* block) {
  bool terminal = isatty(STDIN_FILENO);
  if (terminal) tcflush(STDIN_FILENO, TCIFLUSH);
  readAnswerLine(block, terminal, readStandardInputByte);
}

namespace {

// The output folder, opened once, at the first member that needs it: every
// output path of a run has the same prefix. Every check and create goes
// through this descriptor, so the folder asked about is the folder written,
// even when a link or folder on the typed path changes meanwhile (while the
// question waits, say). A folder that cannot be opened stays so for the run:
// nothing exists in it and every create fails, as DOS fails a create on a
// path that does not exist. The folders of an archive's folder records are
// reached from it level by level, never through a link, so that nothing is
// made or written outside it; the deepest is kept open for the members that
// follow, until a folder is made.
struct OutputFolder {
  bool tried = false;
  std::string typed;    // the folder part of the host path, as hostOutputEntry gives it
  int descriptor = -1;  // -1: it could not be opened
};

OutputFolder outputFolder;
OutputFolder memberFolder;  // typed: the levels below the output folder, as DOS makes their names

void reopen(OutputFolder& folder, const std::string& typed, int descriptor) {
  if (folder.descriptor >= 0) close(folder.descriptor);
  folder.descriptor = descriptor;
  folder.typed = typed;
  folder.tried = true;
}

// The folder below the output folder that levels (parted by '/', ending in
// one) name, each level as DOS's create makes a name; -1 if one is no folder.
int levelsFolder(const std::string& levels) {
  if (levels.empty()) return outputFolder.descriptor;
  if (!memberFolder.tried || memberFolder.typed != levels) {
    int folder = outputFolder.descriptor;
    size_t start = 0;
    while (folder >= 0 && start < levels.size()) {
      size_t end = levels.find('/', start);
      std::string made;
      int next = dosFileName(levels.substr(start, end - start), made)
                     ? openat(folder, made.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : -1;
      if (folder != outputFolder.descriptor) close(folder);
      folder = next;
      start = end + 1;
    }
    reopen(memberFolder, levels, folder);
  }
  return memberFolder.descriptor;
}

// The folder and the file name of an output path; false when DOS refuses the
// name or a folder could not be opened. The output folder is the one the
// command line typed; what stands between it and the name is the current
// folder record's part (output/OutputFile.h).
bool outputEntry(const char* dosPath, int& folder, std::string& name) {
  HostOutputEntry entry;
  if (!hostOutputEntry(dosPath, entry)) return false;
  std::string typed = hostPathFromDos(
      std::string(dosPath, std::min<size_t>(outputPath.namePosition, std::char_traits<char>::length(dosPath))).c_str());
  if (entry.folder.compare(0, typed.size(), typed) != 0) typed = entry.folder;
  if (!outputFolder.tried || outputFolder.typed != typed) {
    const char* opened = typed.empty() ? "." : typed.c_str();
    reopen(outputFolder, typed, open(opened, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (memberFolder.descriptor >= 0) close(memberFolder.descriptor);
    memberFolder = OutputFolder{};
  }
  if (outputFolder.descriptor < 0) return false;
  folder = levelsFolder(entry.folder.substr(typed.size()));
  name = entry.name;
  return folder >= 0;
}

}  // namespace

void dosMakeFolder(const char* path) {
  int folder = -1;
  std::string name;
  if (!outputEntry(path, folder, name)) return;
  if (mkdirat(folder, name.c_str(), 0777) == 0) {
    if (memberFolder.descriptor >= 0) close(memberFolder.descriptor);
    memberFolder = OutputFolder{};
  }
}

namespace {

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

bool dosIsCharacterDevice(uint16_t handle) { return isatty(handle) == 1; }

void endHostProcess(uint8_t exitCode) { _exit(exitCode); }

Status dosSetFileDateTime(uint16_t handle, uint16_t time, uint16_t date) {
  return setHostFileDateTime(handle, time, date) ? Status::OK : Status::FAILED;
}

bool dosNamesSameFile(const char* outputFile, const char* programPath) {
  int folder = -1;
  std::string name;
  struct stat outputStatus, programStatus;
  if (!outputEntry(outputFile, folder, name) || fstatat(folder, name.c_str(), &outputStatus, 0) != 0) return false;
  if (stat(hostPathFromDos(programPath).c_str(), &programStatus) != 0) return false;
  return outputStatus.st_dev == programStatus.st_dev && outputStatus.st_ino == programStatus.st_ino;
}

// The self-test covers every read-only loaded segment of this executable:
// its code, constants and message texts.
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

bool readFileStart(const char* path, size_t count, std::vector<uint8_t>& bytes) {
  int descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  bytes.resize(count);
  size_t total = 0;
  while (total < count) {
    ssize_t got = pread(descriptor, bytes.data() + total, count - total, static_cast<off_t>(total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(descriptor);
      return false;
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  close(descriptor);
  bytes.resize(total);
  return true;
}
