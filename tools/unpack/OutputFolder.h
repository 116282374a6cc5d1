// Where meldix-unpack puts its files: the output folder opened once, and a
// member's file written under a temporary name in it and then placed under
// its own name. Every check, create, rename and remove goes through the
// folder's descriptor, so the folder asked about is the folder written even
// when the typed path is moved or replaced by a link meanwhile.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/host/PendingEntry.h"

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
  int descriptor() const { return descriptor_; }
  // The entry's status, a link's own; false when there is none.
  bool entryStatus(const std::string& name, struct stat& status) const;

 private:
  int descriptor_ = -1;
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
  int descriptor() const { return descriptor_; }
  // Gives the file its name. Replacing, whatever stands under the name goes
  // in the same step (a regular file's permissions stay); otherwise the name
  // must be free at that moment, and NAME_TAKEN says it was not: nothing
  // that appeared under it meanwhile is ever replaced. The file stays
  // pending after NAME_TAKEN, for another try.
  Placement place(const std::string& name, bool replace, std::string& error);

 private:
  std::string shownPath_;
  int folder_ = -1;
  int descriptor_ = -1;
  bool pending_ = false;
  char temporary_[PENDING_NAME_LENGTH + 1] = {};
};
