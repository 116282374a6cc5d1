// Writing a self-extracting file: the stub, with its self-name field set to
// the file's own base name, followed by the archive.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/stubs/StubImage.h"
#include "tools/common/ArchiveFormat.h"

// The largest self-extracting file: the stub reads its own file with 32-bit
// positions.
constexpr uint64_t LARGEST_SELF_EXTRACTING_FILE = 0xFFFFFFFFu;

// The stub's bytes with the self-name field set; fails when the name does
// not fit the field (75 characters).
std::optional<Bytes> stubNamed(const EmbeddedStub& stub, const std::string& baseName, std::string& error);

// The self-extracting file's bytes for the archive behind the stub; fails as
// stubNamed does.
std::optional<Bytes> makeSelfExtractingFile(const EmbeddedStub& stub, const std::string& baseName, const Bytes& archive,
                                            std::string& error);

// Appends the folder record (archive/FolderRecord.h) of a DOS folder path,
// its folders parted by backslashes; the path has at most FOLDER_PATH_MAX bytes.
void appendFolderRecord(Bytes& archive, const std::string& path);

// Writes bytes to path through a temporary file beside it, so that an error
// never leaves a half-written file behind.
bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error);

// The same, with a check of the finished temporary file before it takes the
// place of path; when the check fails, the temporary file goes, path stays as
// it was, and the check's error is the error.
using WrittenFileCheck = std::function<bool(const std::string& writtenPath, std::string& error)>;
bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error,
                         const WrittenFileCheck& check);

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
  int descriptor() const { return descriptor_; }
  // Flushes the file to disk (unless toDisk is false: then the system writes
  // it when it will), runs the check on it and renames it to path.
  bool commit(const WrittenFileCheck& check, std::string& error, bool toDisk = true);

 private:
  std::string path_;
  std::string name_;           // path's last part, in folder_
  std::string temporary_;      // the temporary file's path, while it stands
  std::string temporaryName_;  // its name in folder_
  int folder_ = -1;            // path's folder, opened once
  int descriptor_ = -1;
  uint64_t size_ = 0;
};

// Writes count bytes at offset, going on after short writes and interrupted
// ones: 0 when all went, or the errno of the write that failed (ENOSPC for
// one that wrote nothing).
int writeFullyAt(int descriptor, uint64_t offset, const uint8_t* bytes, size_t count);

// Reads count bytes at offset, going on after short reads and interrupted
// ones: 0 when all came, the errno of a failed read, or -1 when the file
// ended first.
int readFullyAt(int descriptor, uint64_t offset, uint8_t* into, size_t count);

// Reads a whole file of at most LARGEST_SELF_EXTRACTING_FILE bytes. A larger
// file and a device are refused before anything is read; a pipe is read up
// to that bound.
std::optional<Bytes> readWholeFile(const std::string& path, std::string& error);

// The lines of a file read as readWholeFile reads it, for the lists of
// names and paths the tools take: LF or CR LF line ends, empty lines passed
// over.
std::optional<std::vector<std::string>> readLineList(const std::string& path, std::string& error);

// A whole input file held for reading: a regular file mapped in place, so
// that its bytes are never copied, anything else read as readWholeFile
// reads it, and refused as readWholeFile refuses. Should another program cut
// a mapped file short while it is read, the tool ends there with exit code 1
// and a line that says so, its temporary file removed.
class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();
  WholeFile(WholeFile&& other) noexcept;
  WholeFile& operator=(WholeFile&& other) noexcept;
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

std::string baseNameOf(const std::string& path);

// Whether two files are one: the same device and inode.
bool sameFile(const struct stat& first, const struct stat& second);

// For the tools that write a file from others: ends the tool ("nothing
// written") when output names one of the inputs, by any name (another path,
// a symbolic or a hard link), since writing it would destroy what is read.
void refuseOutputAmongInputs(const std::string& output, const std::vector<std::string>& inputs);
