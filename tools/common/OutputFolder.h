// Where meldix-unpack puts its files: the output folder opened once, and a
// member's file written under a temporary name in it and then placed under
// its own name. Every check, create, rename and remove goes through the
// folder's handle, so the folder asked about is the folder written even
// when the typed path is moved or replaced by a link meanwhile. A POSIX side
// (OutputFolderPosix.cpp: openat and the other *at calls) and a Windows side
// (OutputFolderWindows.cpp: the folder handles of platform/windows).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tools/common/ToolFiles.h"

class OutputFolder {
 public:
  OutputFolder() = default;
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Makes the folder and its parents where missing, as mkdir -p does, and
  // opens it; false with the reason.
  bool open(const std::string& path, std::string& error);
  // The folder inside this one, made where missing; a link in its place is
  // refused, never followed.
  bool openInside(const OutputFolder& parent, const std::string& name, std::string& error);
  FileHandle handle() const { return handle_; }
  // The entry's status, a link's own; false when there is none.
  bool entryStatus(const std::string& name, EntryStatus& status) const { return entryStatusIn(handle_, name, status); }

 private:
  FileHandle handle_ = NO_FILE;
};

enum class Placement : uint8_t { PLACED, NAME_TAKEN, FAILED };

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // shownPath names the file in messages.
  bool create(const OutputFolder& folder, const std::string& shownPath, std::string& error);
  // Writes at any offset; the file grows as needed.
  bool writeAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string& error);
  // The DOS packed date and time as the file's times, read as local time; a
  // date or time that cannot exist leaves them as they are. False only when
  // the system refuses.
  bool setDateTime(uint16_t time, uint16_t date);
  // Gives the file its name. Replacing, whatever stands under the name goes
  // in the same step (a regular file's permissions stay); otherwise the name
  // must be free at that moment, and NAME_TAKEN says it was not: nothing
  // that appeared under it meanwhile is ever replaced. The file stays
  // pending after NAME_TAKEN, for another try.
  Placement place(const std::string& name, bool replace, std::string& error);

 private:
  std::string shownPath_;
  FileHandle folder_ = NO_FILE;
  FileHandle handle_ = NO_FILE;
  bool pending_ = false;
  std::string temporary_;  // the name it is written under
};
