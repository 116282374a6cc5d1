// The tools' files, over the system's own calls: a POSIX side
// (ToolFilesPosix.cpp) and a Windows side (ToolFilesWindows.cpp), which keep
// the same rules: an output written under a temporary name in its folder,
// opened once, and renamed into place only when whole; inputs read whole or
// mapped; one file known by any of its names.
#pragma once

#include <stdint.h>
#include <time.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/ArchiveFormat.h"

// An open file or folder: a descriptor on POSIX, a HANDLE on Windows.
#if defined(_WIN32)
using FileHandle = void*;
inline FileHandle const NO_FILE = reinterpret_cast<FileHandle>(-1);
#else
using FileHandle = int;
constexpr FileHandle NO_FILE = -1;
#endif

// The characters that end a folder in a path: '/', and on Windows '\\' and a
// drive's ':' too.
#if defined(_WIN32)
constexpr char PATH_SEPARATORS[] = "/\\:";
#else
constexpr char PATH_SEPARATORS[] = "/";
#endif

// The text of a failure that writeFullyAt or readFullyAt gave (an errno on
// POSIX, a system error code on Windows).
std::string fileErrorText(int failure);

// The words of the command line as UTF-8, as main's argv gives them on
// POSIX; on Windows from the system's wide command line, whatever the code
// page, and a console told that the tool's text is UTF-8 and that it is to
// carry out the escape sequences of a progress line.
void useUtf8Text(int& argc, char**& argv);

// The local time of a moment; false when the system cannot give it.
bool localTimeOf(time_t when, struct tm& local);

// A check of a finished temporary file before it takes the place of its
// path (AtomicFile::commit); false with the error to keep the path as it was.
using WrittenFileCheck = std::function<bool(const std::string& writtenPath, std::string& error)>;

// A file written in place of path through a temporary file beside it (of
// the fixed-length name PendingEntry makes, in path's folder opened once),
// for files written piece by piece: path changes only in commit. The temporary
// file goes when the object does without a commit, and also when the tool
// exits or is ended by a signal on the way (SIGINT, SIGTERM, SIGHUP, SIGPIPE,
// SIGXFSZ and the others whose default ends a process, except those it was
// started with ignored).
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool create(const std::string& path, std::string& error);
  // Writes at any offset; the file grows as needed. size() is the end of the
  // last write or of setSize.
  bool writeAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string& error);
  bool setSize(uint64_t size, std::string& error);
  uint64_t size() const { return size_; }
  // Reads back what was written; false when the file cannot be read.
  bool readAt(uint64_t offset, uint8_t* into, size_t count) const;
  // The open temporary file, for what a caller sets on it itself.
  FileHandle descriptor() const { return descriptor_; }
  // Flushes the file to disk (unless toDisk is false: then the system writes
  // it when it will), runs the check on it and renames it to path.
  bool commit(const WrittenFileCheck& check, std::string& error, bool toDisk = true);

 private:
  std::string path_;
  std::string name_;             // path's last part, in folder_
  std::string temporary_;        // the temporary file's path, while it stands
  std::string temporaryName_;    // its name in folder_
  FileHandle folder_ = NO_FILE;  // path's folder, opened once
  FileHandle descriptor_ = NO_FILE;
  uint64_t size_ = 0;
};

// Writes count bytes at offset, going on after short writes and interrupted
// ones: 0 when all went, or the errno of the write that failed (ENOSPC for
// one that wrote nothing).
int writeFullyAt(FileHandle descriptor, uint64_t offset, const uint8_t* bytes, size_t count);

// Reads count bytes at offset, going on after short reads and interrupted
// ones: 0 when all came, the errno of a failed read, or -1 when the file
// ended first.
int readFullyAt(FileHandle descriptor, uint64_t offset, uint8_t* into, size_t count);

// The path that names standard input as a file to read ("-" on a command
// line). Windows has no such path: there readWholeFile and openWholeFile
// take it for the standard input handle.
constexpr char STANDARD_INPUT_PATH[] = "/dev/stdin";

// Reads a whole file of at most LARGEST_SELF_EXTRACTING_FILE bytes. A larger
// file and a device are refused before anything is read; a pipe is read up
// to that bound.
std::optional<Bytes> readWholeFile(const std::string& path, std::string& error);

// A whole input file held for reading: a regular file mapped in place, so
// that its bytes are never copied; on POSIX a pipe or another stream copied
// into a scratch file in the folder for temporary files (TMPDIR, else /tmp)
// and mapped, so that the tool's own memory does not grow with it; anything
// else (a stream where no scratch file can be made, and every stream on
// Windows) read as readWholeFile reads it; refused as readWholeFile refuses. Should another program cut
// a mapped file short while it is read, the tool ends there with exit code 1
// and a line that says so, its temporary file removed.
class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();
  WholeFile(WholeFile&& other) noexcept : mapping_(other.mapping_), size_(other.size_), read_(std::move(other.read_)) {
    other.mapping_ = nullptr;
  }
  WholeFile& operator=(WholeFile&& other) noexcept {
    std::swap(mapping_, other.mapping_);
    std::swap(size_, other.size_);
    std::swap(read_, other.read_);
    return *this;
  }
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  ByteView bytes() const { return mapping_ != nullptr ? ByteView(mapping_, size_) : ByteView(read_); }

 private:
  friend std::optional<WholeFile> openWholeFile(const std::string& path, std::string& error);
  const uint8_t* mapping_ = nullptr;
  size_t size_ = 0;
  Bytes read_;
};

std::optional<WholeFile> openWholeFile(const std::string& path, std::string& error);

// What a path names, for the walk of a packer's inputs.
enum class EntryKind : uint8_t { REGULAR_FILE, FOLDER, LINK, OTHER };
struct EntryStatus {
  EntryKind kind = EntryKind::OTHER;
  uint64_t size = 0;
  time_t modified = 0;
  uint64_t device = 0;  // the file's identity: device and inode, or volume serial number and file index
  uint64_t index = 0;
  uint64_t changed = 0;  // the time of the last change to the file or its attributes, in the system's units
};

// The entry at path, or with followLinks what a link there leads to; false
// with the system's reason in failure.
bool entryStatus(const std::string& path, bool followLinks, EntryStatus& status, std::string& failure);
// The entry of the name in the open folder, a link's own status; false when
// there is none or it cannot be asked about.
bool entryStatusIn(FileHandle folder, const std::string& name, EntryStatus& status);
// Whether two statuses are of one file, by any names.
bool sameEntry(const EntryStatus& first, const EntryStatus& second);

// The names in a folder, "." and ".." aside, in the system's order; false
// with the reason when it cannot be read.
bool listFolder(const std::string& path, std::vector<std::string>& names, std::string& failure);

// Whether the shell pattern (*, ?, [...], a backslash escaping) matches the
// text, without regard to (ASCII) case unless caseSensitive; with pathName a
// '/' in the text is matched only by a '/' in the pattern.
bool matchesPattern(const std::string& pattern, const std::string& text, bool pathName, bool caseSensitive = false);

// The paths that a shell pattern names (wildcards in any of its levels), in
// name order, as the shell's glob finds them; none when nothing matches.
std::vector<std::string> pathsMatching(const std::string& pattern);

// An input file opened for reading, without waiting on a FIFO and, with
// noFollow, refused when it is a link ("it became a symbolic link"), with
// its status; NO_FILE with the error ("cannot open PATH: ...") otherwise.
FileHandle openInputFile(const std::string& path, bool noFollow, EntryStatus& status, std::string& error);
// The status of an open file; false when the system cannot say.
bool openFileStatus(FileHandle file, EntryStatus& status);
void closeFile(FileHandle file);

// A file of the tool's own in the folder of besidePath, for reading and
// writing, that goes when it is closed or the tool ends; NO_FILE with the
// error when none can be made.
FileHandle makeScratchFile(const std::string& besidePath, std::string& error);

// A local date and time in one of strptime's forms (%Y-%m-%d, %H:%M, %S and
// the characters between), the whole text; false when it is none.
bool parseLocalTime(const std::string& text, const char* form, struct tm& local);

// How many processors the system runs the tool on, at least 1.
unsigned onlineProcessorCount();

// For the tools that write a file from others: ends the tool ("nothing
// written") when output names one of the inputs, by any name (another path,
// a symbolic or a hard link), since writing it would destroy what is read.
void refuseOutputAmongInputs(const std::string& output, const std::vector<std::string>& inputs);
