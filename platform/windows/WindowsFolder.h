// Files in a folder on Windows, as the Linux side keeps them with openat and
// renameat: the folder opened once as a handle, and every check, create and
// rename relative to that handle (NtCreateFile and NtSetInformationFile with
// a root directory), so that a folder moved or replaced by a link meanwhile
// gets nothing. Names are single file names in the folder, UTF-16.
#pragma once

#include <stdint.h>
#include <windows.h>

#include <string>

// The folder at path (UTF-8; "" is the current folder), following links on
// the way as the Linux side does; INVALID_HANDLE_VALUE when it is none.
HANDLE openFolder(const std::string& path);

// What a name in the folder stands for, the entry itself, never a link's
// target.
struct EntryFacts {
  bool exists = false;
  bool folder = false;
  bool readOnly = false;
  bool reparsePoint = false;  // a symbolic link, a junction or another reparse point
};
// False when the entry could not be asked about (the folder is gone, access
// denied); a missing entry is a success that does not exist.
bool entryFacts(HANDLE folder, const std::wstring& name, EntryFacts& facts);

// A new file under the name, for writing (and reading when asked), opened by
// its creator alone for writing; fails when any entry has the name, a
// dangling link too. The last error is set on failure.
HANDLE createNewFile(HANDLE folder, const std::wstring& name, bool alsoRead);

// The folder of the name in the folder, never through a link (a reparse
// point is no folder here); INVALID_HANDLE_VALUE when it is none.
HANDLE openSubfolder(HANDLE folder, const std::wstring& name);

// Makes a new folder of the name in the folder; false when any entry has it.
bool makeSubfolder(HANDLE folder, const std::wstring& name);

// The entry as it stands (a link itself, not its target, unless
// followLinks), for reading its attributes and identity.
HANDLE openEntry(HANDLE folder, const std::wstring& name, bool followLinks);

// Gives the open file the name in the folder: atomically over whatever has
// it when replace, and otherwise only when nothing has it. The file must
// have been opened with DELETE access (createNewFile does).
bool renameInFolder(HANDLE file, HANDLE folder, const std::wstring& name, bool replace);

// Sets or clears the read-only attribute of the entry itself (a link's own);
// false when the system refuses.
bool setReadOnly(HANDLE folder, const std::wstring& name, bool readOnly);

// The DOS packed date and time as the open file's times of last write and
// access, read as local time, as the Linux side sets them; a date or time
// that cannot exist leaves them as they are. False only when the system
// refuses.
bool setFileDosDateTime(HANDLE file, uint16_t time, uint16_t date);

// Marks the open file to be removed when its last handle closes, or takes
// the mark back.
bool markForRemoval(HANDLE file, bool remove);

// A file's identity: the volume's serial number and the file's index on it,
// which two names of one file share.
struct FileIdentity {
  uint32_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
bool fileIdentity(HANDLE file, FileIdentity& identity);
