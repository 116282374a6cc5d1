// The DOS services over Windows, for build-windows/meldix.exe. Handles are
// the program's own small numbers for the system's handles: 0 to 2 the
// standard ones, the files it opens from 5 on.
#include <stdint.h>
#include <time.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos/DosServices.h"
#include "output/OutputFile.h"
#include "platform/host/HostImage.h"
#include "platform/host/HostPaths.h"
#include "platform/host/HostProcess.h"
#include "platform/windows/WindowsFolder.h"
#include "platform/windows/WindowsPending.h"
#include "platform/windows/WindowsText.h"
#include "runbase/Run.h"

namespace {

constexpr uint16_t FIRST_FILE_HANDLE = 5;
constexpr uint16_t HANDLE_SLOTS = 32;

HANDLE openFiles[HANDLE_SLOTS] = {};

HANDLE systemHandle(uint16_t handle) {
  switch (handle) {
    case 0: return GetStdHandle(STD_INPUT_HANDLE);
    case 1: return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2: return GetStdHandle(STD_ERROR_HANDLE);
    default: return handle < HANDLE_SLOTS && openFiles[handle] != nullptr ? openFiles[handle] : INVALID_HANDLE_VALUE;
  }
}

// A number for an opened file; false (the file closed) when all are taken.
bool numberFor(HANDLE file, uint16_t& handle) {
  for (uint16_t slot = FIRST_FILE_HANDLE; slot < HANDLE_SLOTS; ++slot) {
    if (openFiles[slot] != nullptr) continue;
    openFiles[slot] = file;
    handle = slot;
    return true;
  }
  CloseHandle(file);
  return false;
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// DOS paths are Windows paths: a drive, backslashes. The output entry is its
// folder as typed (empty for the current folder; "D:" for drive D's current
// folder) and its file name as DOS's create makes it.
bool windowsOutputEntry(const char* dosPath, HostOutputEntry& entry) {
  std::string path = dosPath;
  size_t nameStart = path.find_last_of("\\/:");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  if (!dosFileName(path.substr(nameStart), entry.name)) return false;
  entry.folder = path.substr(0, nameStart);
  return true;
}

// The output folder, opened once, at the first member that needs it: every
// output path of a run has the same prefix. Every check and create goes
// through this handle, so the folder asked about is the folder written, even
// when a link or folder on the typed path changes meanwhile. A folder that
// cannot be opened stays so for the run: nothing exists in it and every
// create fails, as DOS fails a create on a path that does not exist.
struct OutputFolder {
  bool tried = false;
  std::string typed;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

OutputFolder outputFolder;
// The folders of an archive's folder records are reached from the output
// folder level by level, never through a link, as on Linux; the deepest is
// kept open for the members that follow, until a folder is made. typed: the
// levels below the output folder, each ending in a backslash.
OutputFolder memberFolder;

void reopen(OutputFolder& folder, const std::string& typed, HANDLE handle) {
  if (folder.handle != INVALID_HANDLE_VALUE) CloseHandle(folder.handle);
  folder.handle = handle;
  folder.typed = typed;
  folder.tried = true;
}

HANDLE levelsFolder(const std::string& levels) {
  if (levels.empty()) return outputFolder.handle;
  if (!memberFolder.tried || memberFolder.typed != levels) {
    HANDLE folder = outputFolder.handle;
    size_t start = 0;
    while (folder != INVALID_HANDLE_VALUE && start < levels.size()) {
      size_t end = levels.find('\\', start);
      std::string made;
      HANDLE next = dosFileName(levels.substr(start, end - start), made) ? openSubfolder(folder, wideOf(made))
                                                                         : INVALID_HANDLE_VALUE;
      if (folder != outputFolder.handle) CloseHandle(folder);
      folder = next;
      start = end + 1;
    }
    reopen(memberFolder, levels, folder);
  }
  return memberFolder.handle;
}

// The output folder is the one the command line typed; what stands between
// it and the name is the current folder record's part (output/OutputFile.h).
bool outputEntry(const char* dosPath, HANDLE& folder, std::wstring& name) {
  HostOutputEntry entry;
  if (!windowsOutputEntry(dosPath, entry)) return false;
  std::string typed(dosPath, std::min<size_t>(outputPath.namePosition, std::char_traits<char>::length(dosPath)));
  if (entry.folder.compare(0, typed.size(), typed) != 0) typed = entry.folder;
  if (!outputFolder.tried || outputFolder.typed != typed) {
    reopen(outputFolder, typed, openFolder(typed));
    if (memberFolder.handle != INVALID_HANDLE_VALUE) CloseHandle(memberFolder.handle);
    memberFolder = OutputFolder{};
  }
  if (outputFolder.handle == INVALID_HANDLE_VALUE) return false;
  folder = levelsFolder(entry.folder.substr(typed.size()));
  name = wideOf(entry.name);
  return folder != INVALID_HANDLE_VALUE;
}

// Whether DOS's create would replace the entry in the member's place: not a
// folder, and not a read-only file (DOS keeps it). A link goes: the rename
// replaces the link itself, never what it points to.
bool mayReplace(HANDLE folder, const std::wstring& name) {
  EntryFacts facts;
  if (!entryFacts(folder, name, facts)) return false;
  return !facts.exists || facts.reparsePoint || (!facts.folder && !facts.readOnly);
}

}  // namespace

void dosDisplayCharacter(uint8_t character) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &character, 1, &written, nullptr);
}

namespace {

int readStandardInputByte(uint8_t& character) {
  DWORD got = 0;
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &character, 1, &got, nullptr)) {
    return GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got == 1 ? 1 : 0;
}

}  // namespace

// The console, in its line mode, edits and echoes the line itself; its
// type-ahead is dropped first.
void dosFlushAndReadLine(uint8_t* block) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  bool console = isConsole(input);
  if (console) FlushConsoleInputBuffer(input);
  readAnswerLine(block, console, readStandardInputByte);
}

// The file is always created new, and opened for writing only by its
// creator: nothing is written through a link, into a device, or into a file
// another run is writing. Without replacing, a name taken by the time of the
// create fails it. Replacing creates the new file under a temporary name in
// the same folder and renames it over the old entry at once, before anything
// is written, as the Linux build does.
Status dosCreateFile(const char* path, bool replacing, uint16_t& handle) {
  HANDLE folder = INVALID_HANDLE_VALUE;
  std::wstring name;
  if (!outputEntry(path, folder, name)) return Status::FAILED;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!replacing) {
    file = createNewFile(folder, name, false);
    if (file == INVALID_HANDLE_VALUE) return Status::FAILED;
    return numberFor(file, handle) ? Status::OK : Status::FAILED;
  }
  if (!mayReplace(folder, name)) return Status::FAILED;
  std::wstring temporary;
  file = createPendingFile(folder, temporary);
  if (file == INVALID_HANDLE_VALUE) return Status::FAILED;
  if (!namePendingFile(name, true)) {
    removePendingFile();
    return Status::FAILED;
  }
  return numberFor(file, handle) ? Status::OK : Status::FAILED;
}

void dosMakeFolder(const char* path) {
  HANDLE folder = INVALID_HANDLE_VALUE;
  std::wstring name;
  if (!outputEntry(path, folder, name) || !makeSubfolder(folder, name)) return;
  if (memberFolder.handle != INVALID_HANDLE_VALUE) CloseHandle(memberFolder.handle);
  memberFolder = OutputFolder{};
}

Status dosOpenFile(const char* path, uint8_t, uint16_t& handle) {
  HANDLE file = CreateFileW(wideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Status::FAILED;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    return Status::FAILED;
  }
  return numberFor(file, handle) ? Status::OK : Status::FAILED;
}

// A folder is the one entry DOS cannot open for reading, so it is not asked
// about: the create decides, and fails.
ExistingEntry dosExistingEntry(const char* path, uint8_t) {
  HANDLE folder = INVALID_HANDLE_VALUE;
  std::wstring name;
  EntryFacts facts;
  bool exists = outputEntry(path, folder, name) && entryFacts(folder, name, facts) && facts.exists && !facts.folder;
  return exists ? ExistingEntry::PLAIN_FILE : ExistingEntry::NONE;
}

void dosCloseFile(uint16_t handle) {
  if (handle < FIRST_FILE_HANDLE || handle >= HANDLE_SLOTS || openFiles[handle] == nullptr) return;
  CloseHandle(openFiles[handle]);
  openFiles[handle] = nullptr;
}

Status dosReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& bytesRead) {
  HANDLE file = systemHandle(handle);
  uint16_t total = 0;
  while (total < count) {
    DWORD got = 0;
    if (!ReadFile(file, buffer + total, count - total, &got, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) break;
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
  HANDLE file = systemHandle(handle);
  uint16_t total = 0;
  while (total < count) {
    DWORD put = 0;
    if (!WriteFile(file, buffer + total, count - total, &put, nullptr)) {
      DWORD error = GetLastError();
      if (total != 0 || error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == ERROR_FILE_TOO_LARGE)
        break;
      return Status::FAILED;
    }
    if (put == 0) break;
    total = static_cast<uint16_t>(total + put);
  }
  bytesWritten = total;
  return Status::OK;
}

Status dosWriteBlock(uint16_t handle, const FarByte* buffer, uint16_t count, uint16_t& bytesWritten) {
  return dosWriteFile(handle, buffer, count, bytesWritten);
}

// DOS file positions are 32 bits wide: a file read past 4 GiB - 1 fails as a
// read does, so that no position wraps round to the file's start.
Status dosMoveFilePointer(uint16_t handle, uint32_t offset, SeekOrigin origin, uint32_t& position) {
  LARGE_INTEGER distance;
  distance.QuadPart =
      origin == SeekOrigin::START ? static_cast<LONGLONG>(offset) : static_cast<LONGLONG>(static_cast<int32_t>(offset));
  LARGE_INTEGER result;
  if (!SetFilePointerEx(systemHandle(handle), distance, &result,
                        origin == SeekOrigin::START ? FILE_BEGIN : FILE_CURRENT))
    return Status::FAILED;
  if (result.QuadPart < 0 || result.QuadPart > static_cast<LONGLONG>(UINT32_MAX)) return Status::FAILED;
  position = static_cast<uint32_t>(result.QuadPart);
  return Status::OK;
}

// The console, not any character device: NUL takes output as a file does.
bool dosIsCharacterDevice(uint16_t handle) { return isConsole(systemHandle(handle)); }

void endHostProcess(uint8_t exitCode) { ExitProcess(exitCode); }

// A date or time that cannot exist leaves the file's times as they are, as
// on Linux; the stored one becomes the time of the last write and access.
Status dosSetFileDateTime(uint16_t handle, uint16_t time, uint16_t date) {
  return setFileDosDateTime(systemHandle(handle), time, date) ? Status::OK : Status::FAILED;
}

// The same volume and file index: one file under two names, or reached
// through a link, is the same file.
bool dosNamesSameFile(const char* outputFile, const char* programPath) {
  HANDLE folder = INVALID_HANDLE_VALUE;
  std::wstring name;
  if (!outputEntry(outputFile, folder, name)) return false;
  HANDLE output = openEntry(folder, name, true);
  if (output == INVALID_HANDLE_VALUE) return false;
  HANDLE program = CreateFileW(wideOf(programPath).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FileIdentity outputIdentity, programIdentity;
  bool same = program != INVALID_HANDLE_VALUE && fileIdentity(output, outputIdentity) &&
              fileIdentity(program, programIdentity) && outputIdentity == programIdentity;
  CloseHandle(output);
  if (program != INVALID_HANDLE_VALUE) CloseHandle(program);
  return same;
}

// The self-test covers every read-only section of this executable that stays
// loaded and has data in the file: its code, constants and message texts, as
// loaded at the base the link chose (the program is linked without
// relocations to apply). meldix-seal folds the same sections of the file.
std::vector<CoveredSpan> coveredSpans() {
  std::vector<CoveredSpan> spans;
  auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
  for (unsigned i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & (IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_DISCARDABLE)) != 0 ||
        section->SizeOfRawData == 0)
      continue;
    size_t length =
        section->Misc.VirtualSize < section->SizeOfRawData ? section->Misc.VirtualSize : section->SizeOfRawData;
    spans.push_back({base + section->VirtualAddress, length});
  }
  return spans;
}

bool readFileStart(const char* path, size_t count, std::vector<uint8_t>& bytes) {
  HANDLE file = CreateFileW(wideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }
  bytes.resize(count);
  size_t total = 0;
  while (total < count) {
    DWORD got = 0;
    DWORD wanted = count - total > 0x10000000 ? 0x10000000 : static_cast<DWORD>(count - total);
    if (!ReadFile(file, bytes.data() + total, wanted, &got, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      CloseHandle(file);
      return false;
    }
    if (got == 0) break;
    total += got;
  }
  CloseHandle(file);
  bytes.resize(total);
  return true;
}
