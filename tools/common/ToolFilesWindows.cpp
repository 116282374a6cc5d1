// The tools' files over Windows: the same rules as the POSIX side, through
// the folder handle and pending file of platform/windows, wide names, and
// positional reads and writes.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <thread>

#include "platform/windows/WindowsFolder.h"
#include "platform/windows/WindowsPending.h"
#include "platform/windows/WindowsText.h"
#include "tools/common/SfxWriter.h"
#include "tools/common/ToolFiles.h"
#include "tools/common/ToolSupport.h"

namespace {

// Sharing everything lets other programs write, rename or delete a file while the tool has it
// open. So a file can shrink between the size query and the last read, which the readers below
// allow for.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile is asked for.
constexpr size_t LARGEST_TRANSFER = size_t{1} << 30;

// Call it straight after the failing call and before any CloseHandle, since a later system call
// may overwrite the thread's last error.
std::string lastErrorText() { return errorText(GetLastError()); }

// An existing file or folder opened for reading (a folder only to be told
// apart), following links as the POSIX side's open does.
HANDLE openForReading(const std::string& path) {
  // CreateFileW refuses a folder unless backup semantics are asked for. With the flag a folder
  // opens, and openInput can then report it as a directory instead of as a failed open.
  return CreateFileW(wideOf(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

// Splits a 64-bit offset into the two halves that OVERLAPPED carries: 0x100000010 gives Offset
// 0x10 and OffsetHigh 1. The rest stays zero, so no event is attached to the transfer.
OVERLAPPED at(uint64_t offset) {
  OVERLAPPED position = {};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

}  // namespace

std::string fileErrorText(int failure) { return errorText(static_cast<unsigned long>(failure)); }

// Call it before the arguments are looked at: both argc and argv are replaced by their UTF-8 form,
// which the paths in this code are expected to be in.
void useUtf8Text(int& argc, char**& argv) {
  argc = utf8Arguments(argv);
  SetConsoleOutputCP(CP_UTF8);
  // A progress line redraws itself with the terminal's escape sequences,
  // which a console carries out only when asked to.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  // GetConsoleMode fails when standard error is redirected to a file or pipe, and then nothing is
  // changed. On a console the new flag is added to the modes already set.
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// Microsoft's localtime_s takes the result first and the time second, and returns zero on success.
// False means that local holds no usable time.
bool localTimeOf(time_t when, struct tm& local) { return localtime_s(&local, &when) == 0; }

// Returns 0 once all count bytes are written, or else the Windows error code, which fileErrorText
// turns into words. On failure some of the bytes may already be in the file.
int writeFullyAt(FileHandle file, uint64_t offset, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // The position is worked out anew for each round, so a short write goes on where it stopped
    // and the handle's own file pointer doesn't matter.
    OVERLAPPED position = at(offset + done);
    DWORD put = 0;
    // A count above 1 GiB goes in pieces: 2.5 GiB takes at least three calls, of 1, 1 and 0.5 GiB.
    // The cap also keeps the cast to the 32-bit DWORD from losing bits.
    DWORD wanted = static_cast<DWORD>(std::min(count - done, LARGEST_TRANSFER));
    if (!WriteFile(file, bytes + done, wanted, &put, &position)) return static_cast<int>(GetLastError());
    // A write that succeeds but takes nothing would repeat forever, so it is reported as a full
    // disk.
    if (put == 0) return ERROR_DISK_FULL;
    done += put;
  }
  return 0;
}

// Returns 0 when all count bytes were read, -1 when the file ends before that, and the Windows
// error code for other failures. After a non-zero result the start of the buffer may already have
// been overwritten.
int readFullyAt(FileHandle file, uint64_t offset, uint8_t* into, size_t count) {
  size_t done = 0;
  while (done < count) {
    OVERLAPPED position = at(offset + done);
    DWORD got = 0;
    DWORD wanted = static_cast<DWORD>(std::min(count - done, LARGEST_TRANSFER));
    if (!ReadFile(file, into + done, wanted, &got, &position)) {
      // With a position given, a read that starts at or past the end can fail with this error
      // instead of succeeding with no bytes. Both forms become -1.
      if (GetLastError() == ERROR_HANDLE_EOF) return -1;
      return static_cast<int>(GetLastError());
    }
    if (got == 0) return -1;
    done += got;
  }
  return 0;
}

// descriptor_ is still set only when no commit succeeded, so a file given up halfway, or one whose
// check failed, is removed here. removePendingFile takes no handle: which file is pending is kept
// outside this class.
AtomicFile::~AtomicFile() {
  if (descriptor_ != NO_FILE) removePendingFile();
  if (folder_ != NO_FILE) CloseHandle(folder_);
}

// The new file is made in the target's own folder, so that commit only has to give it its final
// name there. Nothing exists under the final name through this object until then.
bool AtomicFile::create(const std::string& path, std::string& error) {
  size_t slash = path.find_last_of(PATH_SEPARATORS);
  // The separator stays with the folder: "out/a.exe" gives "out/" and "a.exe". Without a separator
  // the folder is empty.
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  folder_ = openFolder(folder);
  std::wstring name;
  // When the folder can't be opened, no second call is made, so the last error reported below is
  // still that of openFolder.
  descriptor_ = folder_ == NO_FILE ? NO_FILE : createPendingFile(folder_, name);
  if (descriptor_ == NO_FILE) {
    error = "cannot create a file beside " + path + ": " + lastErrorText();
    return false;
  }
  path_ = path;
  // Without a separator slash is npos, and adding 1 wraps round to 0, so the whole path becomes
  // the name.
  name_ = path.substr(slash + 1);
  temporaryName_ = utf8Of(name);
  temporary_ = folder + temporaryName_;
  return true;
}

bool AtomicFile::writeAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string& error) {
  if (int failure = writeFullyAt(descriptor_, offset, bytes, count)) {
    error = "cannot write " + path_ + ": " + fileErrorText(failure);
    return false;
  }
  // Keeps the furthest end written, not a sum: 10 bytes at 100 make it 110, and 5 more at 0 leave
  // it at 110. Writes may thus come in any order.
  size_ = std::max(size_, offset + count);
  return true;
}

// Unlike writeAt, this can also lower size_, since it cuts or extends the file itself.
bool AtomicFile::setSize(uint64_t size, std::string& error) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(descriptor_, FileEndOfFileInfo, &end, sizeof end)) {
    error = "cannot write " + path_ + ": " + lastErrorText();
    return false;
  }
  size_ = size;
  return true;
}

bool AtomicFile::readAt(uint64_t offset, uint8_t* into, size_t count) const {
  return readFullyAt(descriptor_, offset, into, count) == 0;
}

// The file stays open, and so pending, while the check reads it by its
// temporary name, and until its rename: a file replaced keeps no permissions
// of its own to carry over (a new one gets its folder's).
bool AtomicFile::commit(const WrittenFileCheck& check, std::string& error, bool toDisk) {
  // The flush comes before the rename, so that with toDisk the final name isn't given to a file
  // whose data is still only in the system's cache.
  if (toDisk && !FlushFileBuffers(descriptor_)) {
    error = "cannot write " + path_ + ": " + lastErrorText();
    return false;
  }
  // The check sees the complete file while the old target, if there is one, is still untouched.
  // Its refusal leaves descriptor_ set, so the destructor removes the new file.
  if (check && !check(temporary_, error)) return false;
  if (!namePendingFile(wideOf(name_), true)) {
    error = "cannot write " + path_ + ": " + lastErrorText();
    return false;
  }
  // Only after the rename has succeeded is the handle closed and marked NO_FILE, which tells the
  // destructor that there is nothing left to remove.
  CloseHandle(descriptor_);
  descriptor_ = NO_FILE;
  temporary_.clear();
  return true;
}

namespace {

std::string tooLargeInput(const std::string& path) {
  return path + " is larger than a self-extracting file can be (4 GiB less one byte)";
}

// Opens the input and judges it: a file (its size given), or a pipe or
// another stream (size NO_SIZE); NO_FILE with the error when refused.
constexpr uint64_t NO_SIZE = ~uint64_t{0};

HANDLE openInput(const std::string& path, uint64_t& size, std::string& error) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (path == STANDARD_INPUT_PATH) {
    // Its own handle, which the caller closes as any other.
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(), &file, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      file = INVALID_HANDLE_VALUE;
  } else {
    file = openForReading(path);
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open " + path + ": " + lastErrorText();
    return NO_FILE;
  }
  // A character device is refused even as standard input, so a tool told to read standard input
  // from a bare console reports an error instead of waiting for typing.
  DWORD type = GetFileType(file);
  BY_HANDLE_FILE_INFORMATION information;
  size = NO_SIZE;
  if (type == FILE_TYPE_CHAR) {
    error = path + " is a device, not a file";
  } else if (type != FILE_TYPE_DISK || path == STANDARD_INPUT_PATH) {
    // Standard input is read as it comes, whatever it is: a file given to
    // it need not be one that can be mapped.
    return file;
  } else if (!GetFileInformationByHandle(file, &information)) {
    error = "cannot read " + path + ": " + lastErrorText();
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = path + " is a directory, not a file";
  } else {
    // The size comes in two 32-bit halves: 5 GiB is high 1 and low 0x40000000. Joined, it can be
    // held against the limit, which is itself still accepted.
    size = uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
    if (size <= LARGEST_SELF_EXTRACTING_FILE) return file;
    error = tooLargeInput(path);
  }
  CloseHandle(file);
  return NO_FILE;
}

// The reads of a pipe or another stream, up to the largest input.
std::optional<Bytes> readStream(HANDLE file, const std::string& path, std::string& error) {
  Bytes bytes;
  uint8_t block[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, block, sizeof block, &got, nullptr)) {
      // A pipe whose writer has closed its end reports a broken pipe, which is the normal end of
      // the data here and not a failure.
      if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return bytes;
      error = "cannot read " + path + ": " + lastErrorText();
      return std::nullopt;
    }
    if (got == 0) return bytes;
    // Tested before the block is added, so the collected bytes never pass the limit, however long
    // the stream runs on.
    if (bytes.size() + got > LARGEST_SELF_EXTRACTING_FILE) {
      error = tooLargeInput(path);
      return std::nullopt;
    }
    bytes.insert(bytes.end(), block, block + got);
  }
}

// The mapped input files, for the in-page error of one cut short meanwhile.
struct MappedSpan {
  const uint8_t* start;
  size_t size;
};
// Shared by openWholeFile, which adds a span, WholeFile's destructor, which takes it out, and the
// exception handler, which looks addresses up. mappedLock guards each of these accesses.
std::vector<MappedSpan> mappedSpans;
SRWLOCK mappedLock = SRWLOCK_INIT;

// A mapped file is read through plain memory, so a failed read shows up as an exception and not as
// an error code. This handler ends the tool with a message when the address lies in one of its own
// mappings, and passes everything else on.
LONG CALLBACK endOnCutShortMapping(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR || record->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  // For an in-page error the second parameter is the address whose page could not be brought in,
  // hence the demand for at least two parameters above.
  auto address = reinterpret_cast<const uint8_t*>(record->ExceptionInformation[1]);
  bool mapped = false;
  // The handler runs on the thread that faulted, and the lock can't be taken twice. Code that
  // holds mappedLock must therefore not touch mapped bytes, or this line would wait forever.
  AcquireSRWLockShared(&mappedLock);
  for (const MappedSpan& span : mappedSpans)
    mapped = mapped || (address >= span.start && address < span.start + span.size);
  ReleaseSRWLockShared(&mappedLock);
  if (!mapped) return EXCEPTION_CONTINUE_SEARCH;
  // ExitProcess runs no destructors of the objects on the stack, so AtomicFile would not get to
  // clean up; the pending output is removed by hand first.
  removePendingFile();
  std::string message = toolName() + ": the input file was cut short while it was read\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
  ExitProcess(1);
}

}  // namespace

// Gives the bytes in memory of their own, so later changes to the file don't reach them, unlike
// with openWholeFile's mapping. An empty file gives empty bytes, not nullopt.
std::optional<Bytes> readWholeFile(const std::string& path, std::string& error) {
  uint64_t size = 0;
  HANDLE file = openInput(path, size, error);
  if (file == NO_FILE) return std::nullopt;
  std::optional<Bytes> bytes;
  if (size == NO_SIZE) {
    bytes = readStream(file, path, error);
  } else {
    // A file that shrank meanwhile is read as far as it goes.
    Bytes read(static_cast<size_t>(size));
    size_t done = 0;
    while (done < read.size()) {
      DWORD got = 0;
      DWORD wanted = static_cast<DWORD>(std::min(read.size() - done, LARGEST_TRANSFER));
      if (!ReadFile(file, read.data() + done, wanted, &got, nullptr)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        error = "cannot read " + path + ": " + lastErrorText();
        CloseHandle(file);
        return std::nullopt;
      }
      if (got == 0) break;
      done += got;
    }
    // Drops the zeroed tail that was reserved but not filled: a file of 100 bytes cut to 60 before
    // the reads gives 60 bytes.
    read.resize(done);
    bytes = std::move(read);
  }
  CloseHandle(file);
  return bytes;
}

// The span is taken off the list before the view is unmapped. In the other order the address range
// could be given to something else while the handler still took it for an input file. Streams and
// empty files have no mapping to undo.
WholeFile::~WholeFile() {
  if (mapping_ == nullptr) return;
  AcquireSRWLockExclusive(&mappedLock);
  mappedSpans.erase(std::remove_if(mappedSpans.begin(), mappedSpans.end(),
                                   [&](const MappedSpan& span) { return span.start == mapping_; }),
                    mappedSpans.end());
  ReleaseSRWLockExclusive(&mappedLock);
  UnmapViewOfFile(mapping_);
}

std::optional<WholeFile> openWholeFile(const std::string& path, std::string& error) {
  uint64_t size = 0;
  HANDLE file = openInput(path, size, error);
  if (file == NO_FILE) return std::nullopt;
  WholeFile whole;
  if (size == NO_SIZE) {
    std::optional<Bytes> bytes = readStream(file, path, error);
    CloseHandle(file);
    if (!bytes) return std::nullopt;
    whole.read_ = std::move(*bytes);
    return whole;
  }
  // Windows refuses to map an empty file, so one is returned as a WholeFile without a mapping.
  if (size > 0) {
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view = mapping == nullptr ? nullptr : MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
      error = "cannot read " + path + ": " + lastErrorText();
      if (mapping != nullptr) CloseHandle(mapping);
      CloseHandle(file);
      return std::nullopt;
    }
    // The view keeps the mapping alive by itself, so both the mapping's handle and the file's can
    // be closed while the bytes stay readable.
    CloseHandle(mapping);
    static bool handlerAdded = false;
    // Added with the first mapping and asked to run ahead of the other handlers. If adding fails,
    // the flag stays false and the next mapping tries again.
    if (!handlerAdded) handlerAdded = AddVectoredExceptionHandler(1, endOnCutShortMapping) != nullptr;
    whole.mapping_ = static_cast<const uint8_t*>(view);
    whole.size_ = static_cast<size_t>(size);
    AcquireSRWLockExclusive(&mappedLock);
    mappedSpans.push_back({whole.mapping_, whole.size_});
    ReleaseSRWLockExclusive(&mappedLock);
  }
  CloseHandle(file);
  return whole;
}

namespace {

// Windows' file times count 100 ns from 1601; time_t seconds from 1970.
time_t unixTimeOf(const FILETIME& time) {
  constexpr int64_t SECONDS_FROM_1601_TO_1970 = 11644473600;
  // The tick count 116444736000000000, divided by ten million, is 11644473600 seconds, which gives
  // time_t 0, the start of 1970. Fractions of a second are dropped.
  int64_t ticks = static_cast<int64_t>(uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime);
  return static_cast<time_t>(ticks / 10000000 - SECONDS_FROM_1601_TO_1970);
}

// asLink must agree with how the handle was opened: true goes with handles opened on the link
// itself. status is filled only when both queries succeed.
bool statusOfHandle(HANDLE file, bool asLink, EntryStatus& status) {
  BY_HANDLE_FILE_INFORMATION information;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(file, &information) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
    return false;
  DWORD attributes = information.dwFileAttributes;
  // The reparse test comes first because a link to a folder carries the directory attribute too,
  // and would otherwise be walked as a folder. Any reparse point counts as a link here, whatever
  // its kind.
  status.kind = asLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::LINK
                : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0             ? EntryKind::FOLDER
                : GetFileType(file) == FILE_TYPE_DISK                      ? EntryKind::REGULAR_FILE
                                                                           : EntryKind::OTHER;
  status.size = uint64_t{information.nFileSizeHigh} << 32 | information.nFileSizeLow;
  status.modified = unixTimeOf(information.ftLastWriteTime);
  status.device = information.dwVolumeSerialNumber;
  // The volume's serial number and this index together tell whether two paths lead to the same
  // file. changed stays in raw 100 ns ticks, finer than the whole seconds of modified.
  status.index = uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  status.changed = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
  return true;
}

}  // namespace

bool entryStatus(const std::string& path, bool followLinks, EntryStatus& status, std::string& failure) {
  // Asking only for the attributes works on entries whose contents can't be opened for reading.
  // Without followLinks the link itself is opened, so a link whose target is gone still has a
  // status.
  HANDLE file = CreateFileW(wideOf(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    failure = lastErrorText();
    return false;
  }
  bool known = statusOfHandle(file, !followLinks, status);
  if (!known) failure = lastErrorText();
  CloseHandle(file);
  return known;
}

bool entryStatusIn(FileHandle folder, const std::string& name, EntryStatus& status) {
  HANDLE entry = openEntry(folder, wideOf(name), false);
  if (entry == INVALID_HANDLE_VALUE) return false;
  bool known = statusOfHandle(entry, true, status);
  CloseHandle(entry);
  return known;
}

// Names are added to whatever names already holds, in the order the system gives them. On failure
// the ones found so far stay in it.
bool listFolder(const std::string& path, std::vector<std::string>& names, std::string& failure) {
  std::wstring pattern = wideOf(path);
  // The search wants a pattern, not a folder: "src" becomes "src\*". An empty path gets no
  // separator, since "\*" would mean the root of the drive and not the current folder.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((pattern + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    failure = lastErrorText();
    return false;
  }
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(utf8Of(name));
  } while (FindNextFileW(search, &found));
  // FindNextFileW returns false both at the end and on an error; only the last error tells them
  // apart, so it is read before FindClose.
  bool ended = GetLastError() == ERROR_NO_MORE_FILES;
  if (!ended) failure = lastErrorText();
  FindClose(search);
  return ended;
}

namespace {

// fnmatch's rules, without regard to ASCII case when fold: '*' any run, '?'
// one character, [...] a set (with ranges, '!' or '^' for its complement),
// '\' the next character as it is; with pathName neither '*', '?' nor a set
// matches a '/'.
struct PatternRules {
  bool pathName;
  bool fold;
  char folded(char character) const {
    return fold && character >= 'A' && character <= 'Z' ? static_cast<char>(character + 0x20) : character;
  }
};

// Walks both texts in step from p and t, and calls itself only for a '*'. It succeeds only if
// pattern and text run out together, so a pattern must cover the whole text.
bool matchesFrom(const std::string& pattern, size_t p, const std::string& text, size_t t, const PatternRules& rules) {
  const bool pathName = rules.pathName;
  while (p < pattern.size()) {
    char want = pattern[p];
    if (want == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      // Tries the rest of the pattern at each place the run could end, starting with an empty run.
      // For "*.txt" on "a.b.txt" the try at the first '.' fails on 'b', and the one at the second
      // succeeds. The loop leaves only by returning.
      for (size_t from = t;; ++from) {
        if (matchesFrom(pattern, p, text, from, rules)) return true;
        if (from >= text.size() || (pathName && text[from] == '/')) return false;
      }
    }
    if (t >= text.size()) return false;
    char have = text[t];
    if (want == '?') {
      if (pathName && have == '/') return false;
    } else if (want == '[' && pattern.find(']', p + 2) != std::string::npos) {
      size_t at = p + 1;
      bool negated = pattern[at] == '!' || pattern[at] == '^';
      if (negated) ++at;
      bool inSet = false;
      for (bool first = true; at < pattern.size() && (first || pattern[at] != ']'); first = false) {
        char low = pattern[at++];
        char high = low;
        // "a-c" is read as one range, and at moves past all three characters. In "[a-]" the '-'
        // stands before the closing bracket, so it is an ordinary member.
        if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
          high = pattern[at + 1];
          at += 2;
        }
        // The ends of a range are folded as well as the character, so without regard to case
        // "[A-C]" matches 'b'.
        inSet = inSet || (rules.folded(have) >= rules.folded(low) && rules.folded(have) <= rules.folded(high));
      }
      if (inSet == negated || (pathName && have == '/')) return false;
      p = at;  // at the ']'
    } else {
      if (want == '\\' && p + 1 < pattern.size()) want = pattern[++p];
      if (rules.folded(want) != rules.folded(have)) return false;
    }
    ++p;
    ++t;
  }
  return t == text.size();
}

bool holdsWildcard(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

}  // namespace

bool matchesPattern(const std::string& pattern, const std::string& text, bool pathName, bool caseSensitive) {
  return matchesFrom(pattern, 0, text, 0, PatternRules{pathName, !caseSensitive});
}

// Level by level: a level with a wildcard is matched against the names in
// the folders found so far (without regard to case, as Windows names them;
// a leading '.' only by a leading '.', as glob does), one without is taken
// as it is; what is left at the end must exist.
std::vector<std::string> pathsMatching(const std::string& pattern) {
  size_t start = 0;
  // A drive, a root or a share's root is taken as it stands.
  if (pattern.size() >= 2 && pattern[1] == ':') start = 2;
  while (start < pattern.size() && (pattern[start] == '/' || pattern[start] == '\\')) ++start;
  // For "C:\src\*.txt" this starts as "C:\", grows to "C:\src\", and ends as the matching names in
  // that folder. For a relative pattern it is one empty string.
  std::vector<std::string> found = {pattern.substr(0, start)};
  while (start < pattern.size() && !found.empty()) {
    size_t end = pattern.find_first_of("/\\", start);
    if (end == std::string::npos) end = pattern.size();
    const std::string level = pattern.substr(start, end - start);
    const std::string separator = end < pattern.size() ? pattern.substr(end, 1) : "";
    start = end + 1;
    // Doubled separators give an empty level, which is skipped, so "a//b" is taken as "a/b".
    if (level.empty()) continue;
    std::vector<std::string> next;
    for (const std::string& folder : found) {
      if (!holdsWildcard(level)) {
        next.push_back(folder + level + separator);
        continue;
      }
      std::vector<std::string> names;
      std::string failure;
      // A folder that can't be listed, or a path that is no folder, just adds no matches; the
      // other folders are still searched.
      if (!listFolder(folder.empty() ? "." : folder, names, failure)) continue;
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        if ((name[0] != '.' || level[0] == '.') && matchesPattern(level, name, false))
          next.push_back(folder + name + separator);
      }
    }
    found = std::move(next);
  }
  std::vector<std::string> paths;
  for (const std::string& path : found) {
    EntryStatus status;
    std::string failure;
    // Links are not followed, so a link whose target is missing still counts as a match. A pattern
    // without wildcards comes back only if the entry exists.
    if (!path.empty() && entryStatus(path, false, status, failure)) paths.push_back(path);
  }
  return paths;
}

FileHandle openInputFile(const std::string& path, bool noFollow, EntryStatus& status, std::string& error) {
  HANDLE file = CreateFileW(wideOf(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open " + path + ": " + lastErrorText();
    return NO_FILE;
  }
  // The status is asked of the open handle, not of the path, so it describes the very file that
  // will be read even if the path is replaced meanwhile. A folder is not refused here; its kind is
  // left to the caller.
  if (!statusOfHandle(file, noFollow, status)) {
    error = "cannot read " + path + ": " + lastErrorText();
    CloseHandle(file);
    return NO_FILE;
  }
  if (status.kind == EntryKind::LINK) {
    error = "cannot open " + path + ": it became a symbolic link";
    CloseHandle(file);
    return NO_FILE;
  }
  return file;
}

bool openFileStatus(FileHandle file, EntryStatus& status) { return statusOfHandle(file, false, status); }

void closeFile(FileHandle file) { CloseHandle(file); }

// A file under a fresh name beside besidePath, which the system removes when
// its handle closes, whenever and however the tool ends.
FileHandle makeScratchFile(const std::string& besidePath, std::string& error) {
  size_t slash = besidePath.find_last_of(PATH_SEPARATORS);
  std::string folder = slash == std::string::npos ? "" : besidePath.substr(0, slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Sixteen hex digits after the 14 characters of the prefix make 30, and 31 with the closing
    // zero, which fits the 32 of name.
    uint64_t random = 0;
    BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    char name[32];
    std::snprintf(name, sizeof name, ".meldix-trial-%016llx", static_cast<unsigned long long>(random));
    // CREATE_NEW never opens a file that is already there, and a share mode of 0 keeps others from
    // opening this one. The DELETE right is needed for the removal on close.
    HANDLE file = CreateFileW(wideOf(folder + name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    // Only a name already taken is worth another try; any other failure, such as a missing folder,
    // would come back with each new name.
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  error = "cannot create a file beside " + besidePath + ": " + lastErrorText();
  return NO_FILE;
}

bool parseLocalTime(const std::string& text, const char* form, struct tm& local) {
  std::istringstream in(text);
  in >> std::get_time(&local, form);
  // The form must use up the whole text: with "%Y-%m-%d", "2024-01-02" passes and "2024-01-02x"
  // does not. local is to be used only when the result is true.
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

// The library may answer 0 when it can't tell the number; at least 1 is returned, so callers can
// divide by it or start that many threads.
unsigned onlineProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }
