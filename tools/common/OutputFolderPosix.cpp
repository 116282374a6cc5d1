#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/HostFileTime.h"
#include "platform/host/PendingEntry.h"
#include "tools/common/OutputFolder.h"

namespace {

// The folder name inside parent, made where missing and opened; follow says
// whether a link in its place is followed.
int openFolderAt(int parent, const std::string& name, bool follow) {
  if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
}

// Places the temporary file under name, failing with EEXIST when the name
// is taken: renameat2 where the file system has it, otherwise a hard link
// (which never replaces) and the temporary name's removal.
int renameWithoutReplacing(int folder, const char* temporary, const char* name) {
  if (renameat2(folder, temporary, folder, name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  if (linkat(folder, temporary, folder, name, 0) != 0) return -1;
  unlinkat(folder, temporary, 0);
  return 0;
}

}  // namespace

OutputFolder::~OutputFolder() {
  if (handle_ >= 0) close(handle_);
}

bool OutputFolder::open(const std::string& path, std::string& error) {
  // Each part of the typed path is made and opened from the one before, so
  // that the folder made is the folder opened; links on the typed path are
  // the user's and are followed.
  int at =
      path[0] == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string made = path[0] == '/' ? "/" : "";
  for (size_t start = 0; at >= 0 && start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    made += (made.empty() || made.back() == '/' ? "" : "/") + part;
    int next = openFolderAt(at, part, true);
    int failure = errno;
    close(at);
    at = next;
    if (at < 0) {
      // A file on the way stops the folders behind it from being made.
      bool last = path.find_first_not_of('/', start) == std::string::npos || start >= path.size();
      error = last && failure == ENOTDIR ? made + " is not a folder"
                                         : "cannot make the folder " + path + ": " + std::strerror(failure);
      return false;
    }
  }
  if (at < 0) {
    error = "cannot open the folder " + path + ": " + std::strerror(errno);
    return false;
  }
  handle_ = at;
  return true;
}

bool OutputFolder::openInside(const OutputFolder& parent, const std::string& name, std::string& error) {
  handle_ = openFolderAt(parent.handle_, name, false);
  if (handle_ >= 0) return true;
  error = errno == ENOTDIR || errno == ELOOP || errno == EEXIST
              ? name + " is not a folder"
              : "cannot make the folder " + name + ": " + std::strerror(errno);
  return false;
}

PendingFile::~PendingFile() {
  if (handle_ >= 0) close(handle_);
  if (pending_) removePendingFile();
}

bool PendingFile::create(const OutputFolder& folder, const std::string& shownPath, std::string& error) {
  folder_ = folder.handle();
  shownPath_ = shownPath;
  char temporary[PENDING_NAME_LENGTH + 1];
  handle_ = createPendingFile(folder_, 0600, temporary);
  if (handle_ < 0) {
    error = "cannot create a file for " + shownPath + ": " + std::strerror(errno);
    return false;
  }
  temporary_ = temporary;
  pending_ = true;
  return true;
}

bool PendingFile::writeAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string& error) {
  if (int failure = writeFullyAt(handle_, offset, bytes, count)) {
    error = "cannot write " + shownPath_ + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

bool PendingFile::setDateTime(uint16_t time, uint16_t date) { return setHostFileDateTime(handle_, time, date); }

Placement PendingFile::place(const std::string& name, bool replace, std::string& error) {
  // A new file gets the permissions a created file gets; a file it replaces
  // keeps its own (without set-user-ID, set-group-ID and sticky bits).
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;
  struct stat existing;
  if (replace && fstatat(folder_, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
    mode = existing.st_mode & 0777;
  if (fchmod(handle_, mode) != 0) {
    error = "cannot set the permissions of " + shownPath_ + ": " + std::strerror(errno);
    return Placement::FAILED;
  }
  int placed = replace ? renameat(folder_, temporary_.c_str(), folder_, name.c_str())
                       : renameWithoutReplacing(folder_, temporary_.c_str(), name.c_str());
  if (placed != 0 && errno == EEXIST && !replace) return Placement::NAME_TAKEN;
  if (placed != 0) {
    error = "cannot write " + shownPath_ + ": " + std::strerror(errno);
    return Placement::FAILED;
  }
  forgetPendingFile();
  pending_ = false;
  return Placement::PLACED;
}
