// The tools' files over POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/PendingEntry.h"
#include "tools/common/SfxWriter.h"
#include "tools/common/ToolConsole.h"
#include "tools/common/ToolFiles.h"
#include "tools/common/ToolSupport.h"

// Outputs are built under a temporary name and renamed into place: create opens the target's
// folder and makes the file there, writeAt and setSize fill it, and commit sets its permissions,
// closes it, has it checked and renames it, all through the one folder descriptor. Inputs are
// opened and judged by openInput, then read into memory or mapped, a stream being copied to a
// scratch file first. The remaining functions wrap single system questions. Error texts are built
// from errno before a cleanup call can change it.
std::string fileErrorText(int failure) { return std::strerror(failure); }

void useUtf8Text(int&, char**&) {}

bool localTimeOf(time_t when, struct tm& local) { return localtime_r(&when, &local) != nullptr; }

// temporary_ is filled only between a successful create and a successful commit, so it tells
// whether a file is left to remove. The folder, in which that file was made, is closed last.
AtomicFile::~AtomicFile() {
  if (descriptor_ >= 0) close(descriptor_);
  if (!temporary_.empty()) removePendingFile();
  if (folder_ >= 0) close(folder_);
}

bool AtomicFile::create(const std::string& path, std::string& error) {
  size_t slash = path.find_last_of('/');
  // The slash stays in the folder part, so "out/a.exe" gives "out/", "/a.exe" gives "/" and not an
  // empty name, and "a.exe" gives ".".
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  char name[PENDING_NAME_LENGTH + 1];
  descriptor_ = folder_ < 0 ? -1 : createPendingFile(folder_, 0600, name);
  if (descriptor_ < 0) {
    error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
  name_ = path.substr(slash + 1);
  temporary_ = (slash == std::string::npos ? "" : folder) + name;
  temporaryName_ = name;
  return true;
}

int writeFullyAt(FileHandle descriptor, uint64_t offset, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // The position is worked out anew each round: if 60 of 100 bytes at offset 1000 went, the next
    // call asks for 40 at 1060. The descriptor's own file position is not used.
    ssize_t put = pwrite(descriptor, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : ENOSPC;
    done += static_cast<size_t>(put);
  }
  return 0;
}

bool AtomicFile::writeAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string& error) {
  if (int failure = writeFullyAt(descriptor_, offset, bytes, count)) {
    error = "cannot write " + path_ + ": " + std::strerror(failure);
    return false;
  }
  // Going back to fill in an earlier part must not lower the size: 20 bytes written at offset 0 of
  // a 5000-byte file leave it at 5000. Only setSize can lower it.
  size_ = std::max(size_, offset + count);
  return true;
}

bool AtomicFile::setSize(uint64_t size, std::string& error) {
  if (ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  size_ = size;
  return true;
}

int readFullyAt(FileHandle descriptor, uint64_t offset, uint8_t* into, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = pread(descriptor, into + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    // -1 is no errno value, so a caller can tell an early end of file from a failed read.
    if (got == 0) return -1;
    done += static_cast<size_t>(got);
  }
  return 0;
}

bool AtomicFile::readAt(uint64_t offset, uint8_t* into, size_t count) const {
  return readFullyAt(descriptor_, offset, into, count) == 0;
}

bool AtomicFile::commit(const WrittenFileCheck& check, std::string& error, bool toDisk) {
  // A new file gets the permissions a created file gets; a file it replaces
  // keeps its own (without set-user-ID, set-group-ID and sticky bits).
  mode_t mask = umask(0);
  // The mask can be read only by setting it, so the former value goes straight back. A mask of 022
  // then gives a new file 0644.
  umask(mask);
  mode_t mode = 0666 & ~mask;
  struct stat existing;
  // A symbolic link at the path is not followed and so lends no permissions: the rename below
  // replaces the link itself, not the file it leads to.
  if (fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
    mode = existing.st_mode & 0777;
  fchmod(descriptor_, mode);
  // When fsync fails, the close is not tried: errno is still that of fsync, and descriptor_ stays
  // set for the destructor to close.
  int closed = !toDisk || fsync(descriptor_) == 0 ? close(descriptor_) : -1;
  if (closed != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  descriptor_ = -1;
  // The check gets the closed file by its temporary path, while the old file still stands. When it
  // refuses, temporary_ is still set, so the destructor removes the file and path is unchanged.
  if (check && !check(temporary_, error)) return false;
  if (renameat(folder_, temporaryName_.c_str(), folder_, name_.c_str()) != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  // Only once the rename has succeeded is there nothing left to remove. Forgetting the file
  // earlier would leave it behind if a signal ended the tool in between.
  forgetPendingFile();
  temporary_.clear();
  return true;
}

namespace {

// A regular file of the size it had, read straight into its storage, which
// large files get in huge pages where the system gives them on request: a
// large input then costs few page faults. Nothing (with errno set) when a
// read fails; a file that shrank meanwhile is read as far as it goes.
std::optional<Bytes> readRegularFile(int descriptor, size_t size) {
  constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
  Bytes bytes;
  bytes.reserve(size);
  // Only whole 2 MiB pages inside the storage are advised: the start is rounded up and the end
  // down. Storage of 6 MiB at address 3 MiB gives 4 to 8 MiB; a file under 2 MiB holds no whole
  // page and is skipped. The advice comes after reserve, which fixes the address, and before
  // resize and the reads, which put the pages to use.
  uintptr_t start = (reinterpret_cast<uintptr_t>(bytes.data()) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(bytes.data()) + size) & ~(HUGE_PAGE - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  bytes.resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(descriptor, bytes.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

namespace {

std::string tooLargeInput(const std::string& path) {
  return path + " is larger than a self-extracting file can be (4 GiB less one byte)";
}

// Why a file cannot be read as a whole input, if it cannot.
std::optional<std::string> refusedInput(const std::string& path, const struct stat& status) {
  // A directory can be opened for reading without an error, so it has to be caught here. Pipes and
  // sockets pass: their length is not known yet, and the loops that read them keep the bound.
  if (S_ISDIR(status.st_mode)) return path + " is a directory, not a file";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return path + " is a device, not a file";
  if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > LARGEST_SELF_EXTRACTING_FILE)
    return tooLargeInput(path);
  return std::nullopt;
}

// The reads of a pipe or another stream, up to the largest input.
std::optional<Bytes> readStream(int descriptor, const std::string& path, std::string& error) {
  Bytes bytes;
  uint8_t block[65536];
  for (;;) {
    ssize_t got = read(descriptor, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) return bytes;
    // Tested before the block is added, so the buffer never grows past the bound, while a stream
    // of exactly that length is still accepted.
    if (bytes.size() + static_cast<size_t>(got) > LARGEST_SELF_EXTRACTING_FILE) {
      error = tooLargeInput(path);
      return std::nullopt;
    }
    bytes.insert(bytes.end(), block, block + got);
  }
}

// Opens the input and judges it; -1 with the error when it is refused.
int openInput(const std::string& path, struct stat& status, std::string& error) {
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  std::optional<std::string> refusal;
  // The status is taken from the open descriptor, not from the path, so the file judged is the one
  // that will be read even if the name changes meanwhile.
  if (fstat(descriptor, &status) != 0) {
    refusal = "cannot read " + path + ": " + std::strerror(errno);
  } else {
    refusal = refusedInput(path, status);
  }
  if (!refusal) return descriptor;
  error = *refusal;
  close(descriptor);
  return -1;
}

// Runs on SIGBUS, which the system raises when a mapped page lies beyond the file's present end.
// It must not return, as the same access would fault again. _exit runs no destructors or exit
// handlers, which is why the pending file is removed here first.
void endOnCutShortMapping(int) {
  removePendingFile();
  static const char MESSAGE[] = ": the input file was cut short while it was read\n";
  const std::string& name = toolName();
  ssize_t ignored = write(STDERR_FILENO, name.data(), name.size());
  ignored = write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
  (void)ignored;
  _exit(1);
}

}  // namespace

std::optional<Bytes> readWholeFile(const std::string& path, std::string& error) {
  struct stat status;
  int descriptor = openInput(path, status, error);
  if (descriptor < 0) return std::nullopt;
  std::optional<Bytes> bytes;
  if (S_ISREG(status.st_mode)) {
    bytes = readRegularFile(descriptor, static_cast<size_t>(status.st_size));
    if (!bytes) error = "cannot read " + path + ": " + std::strerror(errno);
  } else {
    bytes = readStream(descriptor, path, error);
  }
  close(descriptor);
  return bytes;
}

WholeFile::~WholeFile() {
  // A moved-from object has a null mapping_, so each mapping is released once.
  if (mapping_ != nullptr) munmap(const_cast<uint8_t*>(mapping_), size_);
}

namespace {

// A pipe or another stream copied into a scratch file in the folder for
// temporary files (TMPDIR, else /tmp), to be mapped as a file is, so that
// its bytes are held by the system's cache and not by the tool: the scratch
// file with size bytes in it; -1 with error empty when no scratch file can
// be made there (nothing is read then), or -1 with the error of the read or
// write that failed.
int spillStream(int descriptor, const std::string& path, size_t& size, std::string& error) {
  const char* folder = std::getenv("TMPDIR");
  std::string unmade;
  // An empty TMPDIR counts as unset. "/input" is there because makeScratchFile takes the folder
  // from what stands before the last slash.
  int scratch = makeScratchFile(std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/input", unmade);
  // error stays empty here, which tells openWholeFile that the stream is untouched and can still
  // be read into memory.
  if (scratch < 0) return -1;
  uint8_t block[65536];
  size = 0;
  for (;;) {
    ssize_t got = read(descriptor, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return scratch;
    if (got < 0) {
      // Only a block that was stored reaches the continue; each failing branch falls through to
      // the close and the -1 below.
      error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (size + static_cast<size_t>(got) > LARGEST_SELF_EXTRACTING_FILE) {
      error = tooLargeInput(path);
    } else if (int failure = writeFullyAt(scratch, size, block, static_cast<size_t>(got))) {
      error = "cannot read " + path + ": its copy in a temporary file failed: " + std::strerror(failure);
    } else {
      size += static_cast<size_t>(got);
      continue;
    }
    close(scratch);
    return -1;
  }
}

}  // namespace

std::optional<WholeFile> openWholeFile(const std::string& path, std::string& error) {
  struct stat status;
  int descriptor = openInput(path, status, error);
  if (descriptor < 0) return std::nullopt;
  WholeFile file;
  size_t size = static_cast<size_t>(status.st_size);
  if (!S_ISREG(status.st_mode)) {
    std::string failure;
    int scratch = spillStream(descriptor, path, size, failure);
    // This fallback is possible only while nothing has been read. After a failure midway the bytes
    // already taken from the stream are gone, so that ends with the error instead.
    if (scratch < 0 && failure.empty()) {
      std::optional<Bytes> bytes = readStream(descriptor, path, error);
      close(descriptor);
      if (!bytes) return std::nullopt;
      file.read_ = std::move(*bytes);
      return file;
    }
    close(descriptor);
    if (scratch < 0) {
      error = failure;
      return std::nullopt;
    }
    descriptor = scratch;
  }
  // mmap refuses a length of zero. An empty input keeps a null mapping, and bytes() then gives the
  // empty read_.
  if (size > 0) {
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (mapping == MAP_FAILED) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      close(descriptor);
      return std::nullopt;
    }
    // Set before the first access to the mapping, and for the whole process.
    signal(SIGBUS, endOnCutShortMapping);
    file.mapping_ = static_cast<const uint8_t*>(mapping);
    file.size_ = size;
  }
  // The mapping outlives its descriptor. For a scratch file, which has no name any more, it is
  // then what keeps the contents alive until munmap.
  close(descriptor);
  return file;
}

namespace {

EntryStatus statusOf(const struct stat& status) {
  EntryStatus entry;
  entry.kind = S_ISREG(status.st_mode)   ? EntryKind::REGULAR_FILE
               : S_ISDIR(status.st_mode) ? EntryKind::FOLDER
               : S_ISLNK(status.st_mode) ? EntryKind::LINK
                                         : EntryKind::OTHER;
  entry.size = static_cast<uint64_t>(status.st_size);
  entry.modified = status.st_mtime;
  entry.device = status.st_dev;
  entry.index = status.st_ino;
  // Seconds are widened before multiplying, so the nanosecond count is formed in 64 bits: 5 s and
  // 7 ns give 5000000007.
  entry.changed =
      static_cast<uint64_t>(status.st_ctim.tv_sec) * 1000000000u + static_cast<uint64_t>(status.st_ctim.tv_nsec);
  return entry;
}

}  // namespace

bool entryStatus(const std::string& path, bool followLinks, EntryStatus& status, std::string& failure) {
  struct stat found;
  if ((followLinks ? stat(path.c_str(), &found) : lstat(path.c_str(), &found)) != 0) {
    failure = std::strerror(errno);
    return false;
  }
  status = statusOf(found);
  return true;
}

bool entryStatusIn(FileHandle folder, const std::string& name, EntryStatus& status) {
  struct stat found;
  if (fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return false;
  status = statusOf(found);
  return true;
}

bool listFolder(const std::string& path, std::vector<std::string>& names, std::string& failure) {
  DIR* stream = opendir(path.c_str());
  if (stream == nullptr) {
    failure = std::strerror(errno);
    return false;
  }
  while (struct dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(stream);
  return true;
}

bool matchesPattern(const std::string& pattern, const std::string& text, bool pathName, bool caseSensitive) {
  // With pathName, "*.txt" matches "a.txt" but not "dir/a.txt"; without it, both match.
  return fnmatch(pattern.c_str(), text.c_str(), (pathName ? FNM_PATHNAME : 0) | (caseSensitive ? 0 : FNM_CASEFOLD)) ==
         0;
}

std::vector<std::string> pathsMatching(const std::string& pattern) {
  glob_t found;
  std::vector<std::string> paths;
  // Without GLOB_NOSORT the names come sorted. A pattern that matches nothing makes glob return
  // nonzero, which leaves paths empty.
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) paths.assign(found.gl_pathv, found.gl_pathv + found.gl_pathc);
  globfree(&found);
  return paths;
}

FileHandle openInputFile(const std::string& path, bool noFollow, EntryStatus& status, std::string& error) {
  // O_NONBLOCK lets the open of a FIFO return without a writer. O_NOFOLLOW looks at the last part
  // of the path only; links in the folders before it are still followed.
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
  if (descriptor < 0) {
    error = "cannot open " + path + ": " +
            (noFollow && errno == ELOOP ? std::string("it became a symbolic link") : std::strerror(errno));
    return NO_FILE;
  }
  if (!openFileStatus(descriptor, status)) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    close(descriptor);
    return NO_FILE;
  }
  return descriptor;
}

bool openFileStatus(FileHandle file, EntryStatus& status) {
  struct stat found;
  if (fstat(file, &found) != 0) return false;
  status = statusOf(found);
  return true;
}

void closeFile(FileHandle file) { close(file); }

// An unnamed file in the folder; without unnamed files there, a named one
// made and removed at once, with the signals that end the tool held off in
// between.
FileHandle makeScratchFile(const std::string& besidePath, std::string& error) {
  size_t slash = besidePath.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : besidePath.substr(0, slash + 1);
  int descriptor = ::open(folder.c_str(), O_RDWR | O_CLOEXEC | O_TMPFILE, 0600);
  if (descriptor >= 0) return descriptor;
  std::string pattern = besidePath + ".trial-XXXXXX";
  // mkstemp writes the chosen letters over the six X's, so it needs a writable, zero-ended copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int createError = 0;
  {
    SignalsHeldOff heldOff;
    descriptor = mkstemp(name.data());
    // Saved at once, since restoring the signal mask at the end of this block comes before the
    // error text is built.
    createError = errno;
    if (descriptor >= 0) unlink(name.data());
  }
  if (descriptor < 0) error = "cannot create a file beside " + besidePath + ": " + std::strerror(createError);
  return descriptor;
}

bool parseLocalTime(const std::string& text, const char* form, struct tm& local) {
  const char* end = strptime(text.c_str(), form, &local);
  // strptime stops at the first character it does not use, so with "%H:%M" the text "12:30x" is
  // refused. Fields the form does not name are not reliably set, so the caller should fill local
  // beforehand.
  return end != nullptr && *end == 0;
}

unsigned onlineProcessorCount() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell, which counts as one processor.
  return online < 1 ? 1 : static_cast<unsigned>(online);
}
