// The output folder and its pending files over Windows, through the folder
// handles and the pending file of platform/windows: the same rules as the
// POSIX side, with NtCreateFile relative to the folder's handle in place of
// openat and FileRenameInformation in place of renameat2.
#include <windows.h>

#include "platform/windows/WindowsFolder.h"
#include "platform/windows/WindowsPending.h"
#include "platform/windows/WindowsText.h"
#include "tools/common/OutputFolder.h"

namespace {

bool isSeparator(char character) { return character == '/' || character == '\\'; }

}  // namespace

OutputFolder::~OutputFolder() {
  if (handle_ != NO_FILE) CloseHandle(handle_);
}

// The typed path's folders are made as mkdir -p makes them, each by its path
// from the one before (links on the typed path are the user's and are
// followed), and the last is opened once: everything after goes through
// that handle.
bool OutputFolder::open(const std::string& path, std::string& error) {
  size_t start = 0;
  // A drive ("D:"), a root or a share's root is there already.
  if (path.size() >= 2 && path[1] == ':') start = 2;
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    start = path.find_first_of("/\\", path.find_first_of("/\\", 2) + 1);
    if (start == std::string::npos) start = path.size();
  }
  while (start < path.size() && isSeparator(path[start])) ++start;
  while (start < path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string made = path.substr(0, end);
    const std::string part = path.substr(start, end - start);
    start = end;
    while (start < path.size() && isSeparator(path[start])) ++start;
    if (part == "." || part == "..") continue;
    DWORD attributes = GetFileAttributesW(wideOf(made).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // A file on the way stops the folders behind it from being made.
      error = start >= path.size() ? made + " is not a folder"
                                   : "cannot make the folder " + path + ": " + errorText(ERROR_DIRECTORY);
      return false;
    }
    if (!CreateDirectoryW(wideOf(made).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      error = "cannot make the folder " + path + ": " + errorText(GetLastError());
      return false;
    }
  }
  handle_ = openFolder(path);
  if (handle_ != NO_FILE) return true;
  error = "cannot open the folder " + path + ": " + errorText(GetLastError());
  return false;
}

bool OutputFolder::openInside(const OutputFolder& parent, const std::string& name, std::string& error) {
  const std::wstring wide = wideOf(name);
  bool made = makeSubfolder(parent.handle_, wide);
  DWORD makeError = GetLastError();
  handle_ = openSubfolder(parent.handle_, wide);
  if (handle_ != NO_FILE) return true;
  // What stands in the folder's place, when something does, is no folder
  // here: a file, or a link or junction, which is never followed.
  EntryFacts facts;
  if (!made && entryFacts(parent.handle_, wide, facts) && facts.exists) {
    error = name + " is not a folder";
  } else {
    error = "cannot make the folder " + name + ": " + errorText(made ? GetLastError() : makeError);
  }
  return false;
}

PendingFile::~PendingFile() {
  if (pending_) {
    removePendingFile();
  } else if (handle_ != NO_FILE) {
    CloseHandle(handle_);
  }
}

bool PendingFile::create(const OutputFolder& folder, const std::string& shownPath, std::string& error) {
  folder_ = folder.handle();
  shownPath_ = shownPath;
  std::wstring temporary;
  handle_ = createPendingFile(folder_, temporary);
  if (handle_ == NO_FILE) {
    error = "cannot create a file for " + shownPath + ": " + errorText(GetLastError());
    return false;
  }
  temporary_ = utf8Of(temporary);
  pending_ = true;
  return true;
}

bool PendingFile::writeAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string& error) {
  if (int failure = writeFullyAt(handle_, offset, bytes, count)) {
    error = "cannot write " + shownPath_ + ": " + fileErrorText(failure);
    return false;
  }
  return true;
}

bool PendingFile::setDateTime(uint16_t time, uint16_t date) { return setFileDosDateTime(handle_, time, date); }

// A new file has no permissions of its own on Windows; a read-only file it
// replaces is read-only again once replaced, as the POSIX side keeps a
// replaced file's permissions. (The rename cannot replace a read-only file:
// the attribute is taken off it first, and put back should the rename fail.)
Placement PendingFile::place(const std::string& name, bool replace, std::string& error) {
  const std::wstring wide = wideOf(name);
  EntryFacts existing;
  const bool wasReadOnly = replace && entryFacts(folder_, wide, existing) && existing.exists && existing.readOnly &&
                           !existing.folder && !existing.reparsePoint;
  if (wasReadOnly) setReadOnly(folder_, wide, false);
  if (!namePendingFile(wide, replace)) {
    DWORD failure = GetLastError();
    if (wasReadOnly) setReadOnly(folder_, wide, true);
    if (!replace && (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS)) return Placement::NAME_TAKEN;
    error = "cannot write " + shownPath_ + ": " + errorText(failure);
    return Placement::FAILED;
  }
  pending_ = false;
  CloseHandle(handle_);
  handle_ = NO_FILE;
  if (wasReadOnly) setReadOnly(folder_, wide, true);
  return Placement::PLACED;
}
