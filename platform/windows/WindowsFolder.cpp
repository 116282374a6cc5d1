/*
 * Works on entries by single name against a folder handle the caller holds, so a typed path is
 * resolved just once, in openFolder. The calls that check, open or make an entry go through
 * createRelative, which turns a failed kernel status into the last error their callers read.
 * Handles returned are the caller's to close; those opened just to ask or change something are
 * closed before the return. The remaining functions take a file already open and rename it, set
 * its times, mark it for removal or read its identity.
 */
#include "platform/windows/WindowsFolder.h"

#include <winternl.h>

#include <vector>

#include "platform/host/HostFileTime.h"
#include "platform/windows/WindowsText.h"

namespace {

constexpr ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// NtCreateFile on a name relative to the folder; the last error is set from
// its status on failure.
HANDLE createRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                      ULONG options) {
  // A name that holds a separator or is "." or ".." would leave the folder.
  if (name.empty() || name == L"." || name == L".." || name.find_first_of(L"\\/") != std::wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING unicode;
  unicode.Buffer = const_cast<wchar_t*>(name.c_str());
  // UNICODE_STRING lengths count bytes, without the terminator: "a.txt" gives 10.
  unicode.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status;
  HANDLE file = INVALID_HANDLE_VALUE;
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE access, so both are added here for every
  // caller. Together they make plain ReadFile and WriteFile calls on the handle wait for their
  // result.
  NTSTATUS result = NtCreateFile(&file, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                                 share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (result < 0) {
    SetLastError(RtlNtStatusToDosError(result));
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

HANDLE openFolder(const std::string& path) {
  std::wstring wide = wideOf(path.empty() ? std::string(".") : path);
  // "D:" alone is the current folder of drive D.
  if (wide.size() == 2 && wide[1] == L':') wide += L'.';
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. The flag lets a plain file
  // through as well, hence the attribute check below.
  HANDLE folder = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, SHARE_ALL, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return folder;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(folder, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // Closed before the last error is set, so that the close cannot overwrite it.
    CloseHandle(folder);
    SetLastError(ERROR_DIRECTORY);
    return INVALID_HANDLE_VALUE;
  }
  return folder;
}

bool entryFacts(HANDLE folder, const std::wstring& name, EntryFacts& facts) {
  // Cleared first, so a missing entry and a failed query both leave every fact false; only the
  // return value tells them apart.
  facts = EntryFacts{};
  HANDLE entry = openEntry(folder, name, false);
  if (entry == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION information;
  bool known = GetFileInformationByHandle(entry, &information) != 0;
  CloseHandle(entry);
  if (!known) return false;
  facts.exists = true;
  facts.folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.readOnly = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.reparsePoint = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return true;
}

HANDLE createNewFile(HANDLE folder, const std::wstring& name, bool alsoRead) {
  // DELETE is what renameInFolder and markForRemoval need later on this same handle. Sharing
  // leaves out FILE_SHARE_WRITE, so a second open for writing fails while this one lasts.
  ACCESS_MASK access = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | (alsoRead ? GENERIC_READ : 0);
  return createRelative(folder, name, access, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_CREATE,
                        FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
}

HANDLE openSubfolder(HANDLE folder, const std::wstring& name) {
  // FILE_OPEN_REPARSE_POINT opens a link itself instead of following it, so the attributes read
  // next are the link's own and can give it away.
  HANDLE subfolder = createRelative(folder, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, SHARE_ALL,
                                    FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
  if (subfolder == INVALID_HANDLE_VALUE) return subfolder;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(subfolder, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(subfolder);
    SetLastError(ERROR_DIRECTORY);
    return INVALID_HANDLE_VALUE;
  }
  return subfolder;
}

bool makeSubfolder(HANDLE folder, const std::wstring& name) {
  // FILE_CREATE fails on an existing entry, so success means that this call made the folder.
  HANDLE made = createRelative(folder, name, FILE_LIST_DIRECTORY, SHARE_ALL, FILE_CREATE, FILE_DIRECTORY_FILE);
  if (made == INVALID_HANDLE_VALUE) return false;
  CloseHandle(made);
  return true;
}

HANDLE openEntry(HANDLE folder, const std::wstring& name, bool followLinks) {
  return createRelative(folder, name, FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                        followLinks ? 0 : FILE_OPEN_REPARSE_POINT);
}

bool renameInFolder(HANDLE file, HANDLE folder, const std::wstring& name, bool replace) {
  // FILE_RENAME_INFO is laid out as the kernel's FILE_RENAME_INFORMATION.
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = folder;
  // In bytes, and without a terminator. The buffer has room to spare, since
  // sizeof(FILE_RENAME_INFO) already counts one character of FileName.
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  for (size_t i = 0; i < name.size(); ++i) rename->FileName[i] = name[i];
  IO_STATUS_BLOCK status;
  NTSTATUS result =
      NtSetInformationFile(file, &status, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  if (result < 0) {
    SetLastError(RtlNtStatusToDosError(result));
    return false;
  }
  return true;
}

bool setReadOnly(HANDLE folder, const std::wstring& name, bool readOnly) {
  HANDLE entry = createRelative(folder, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                                FILE_OPEN_REPARSE_POINT);
  if (entry == INVALID_HANDLE_VALUE) return false;
  // The current values are read first because the set call takes the whole structure: the times go
  // back as they were and one attribute bit changes. Clearing turns 0x21 into 0x20, and 0x01 into
  // 0, which the system would take as "leave the attributes alone".
  FILE_BASIC_INFO basic;
  bool set = GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) != 0;
  if (set) {
    basic.FileAttributes = readOnly ? basic.FileAttributes | FILE_ATTRIBUTE_READONLY
                                    : basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    // No attribute at all is asked for with FILE_ATTRIBUTE_NORMAL.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    set = SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) != 0;
  }
  CloseHandle(entry);
  return set;
}

bool setFileDosDateTime(HANDLE file, uint16_t time, uint16_t date) {
  time_t seconds = 0;
  if (!hostTimeOfDosDateTime(time, date, seconds)) return true;
  constexpr int64_t SECONDS_FROM_1601_TO_1970 = 11644473600;
  // A FILETIME counts steps of 100 nanoseconds from 1601, ten million to the second. For seconds =
  // 1 the sum is 11644473601, which gives 116444736010000000 ticks; the next line splits them into
  // low and high 32 bits.
  uint64_t ticks = static_cast<uint64_t>((static_cast<int64_t>(seconds) + SECONDS_FROM_1601_TO_1970) * 10000000);
  FILETIME stamp = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The null pointer leaves the creation time unchanged.
  return SetFileTime(file, nullptr, &stamp, &stamp) != 0;
}

bool markForRemoval(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool fileIdentity(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return false;
  identity.volume = information.dwVolumeSerialNumber;
  // The high half is widened to 64 bits before the shift, or its bits would be lost: high 1 and
  // low 2 give 0x100000002.
  identity.index = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  return true;
}
