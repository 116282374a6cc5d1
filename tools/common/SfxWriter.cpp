#include "tools/common/SfxWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "archive/FolderRecord.h"
#include "platform/host/PendingEntry.h"
#include "runbase/Run.h"
#include "tools/common/ToolSupport.h"

std::string baseNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void refuseOutputAmongInputs(const std::string& output, const std::vector<std::string>& inputs) {
  struct stat outputStatus;
  if (stat(output.c_str(), &outputStatus) != 0) return;
  for (const std::string& input : inputs) {
    struct stat inputStatus;
    if (stat(input.c_str(), &inputStatus) == 0 && sameFile(inputStatus, outputStatus))
      failTool(output + " is " + input + " itself (the same file), which is read to write it; nothing written");
  }
}

std::optional<Bytes> stubNamed(const EmbeddedStub& stub, const std::string& baseName, std::string& error) {
  if (baseName.empty() || baseName.size() >= SELF_NAME_FIELD_SIZE) {
    error = "the name '" + baseName + "' does not fit the stub's self-name field (1 to 75 characters)";
    return std::nullopt;
  }
  if (baseName.find('\0') != std::string::npos) {
    error = "the name holds a zero byte";
    return std::nullopt;
  }
  Bytes file(stub.file, stub.file + stub.fileSize);
  for (uint16_t i = 0; i < SELF_NAME_FIELD_SIZE; ++i)
    file[stub.selfNameOffset + i] = selfNameFieldByte(baseName.data(), static_cast<uint16_t>(baseName.size()), i);
  return file;
}

std::optional<Bytes> makeSelfExtractingFile(const EmbeddedStub& stub, const std::string& baseName, const Bytes& archive,
                                            std::string& error) {
  std::optional<Bytes> file = stubNamed(stub, baseName, error);
  if (file && file->size() + archive.size() > LARGEST_SELF_EXTRACTING_FILE) {
    error = "the self-extracting file would be larger than 4 GiB less one byte, more than the stub can read";
    return std::nullopt;
  }
  if (file) file->insert(file->end(), archive.begin(), archive.end());
  return file;
}

void appendFolderRecord(Bytes& archive, const std::string& path) {
  uint8_t record[FOLDER_RECORD_MAX];
  const size_t length = std::min(path.size(), size_t{FOLDER_PATH_MAX});
  uint8_t written =
      writeFolderRecord(reinterpret_cast<const uint8_t*>(path.data()), static_cast<uint8_t>(length), record);
  archive.insert(archive.end(), record, record + written);
}

bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error) {
  return writeFileAtomically(path, bytes, error, WrittenFileCheck());
}

bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error,
                         const WrittenFileCheck& check) {
  AtomicFile file;
  return file.create(path, error) && file.writeAt(0, bytes.data(), bytes.size(), error) && file.commit(check, error);
}

AtomicFile::~AtomicFile() {
  if (descriptor_ >= 0) close(descriptor_);
  if (!temporary_.empty()) removePendingFile();
  if (folder_ >= 0) close(folder_);
}

bool AtomicFile::create(const std::string& path, std::string& error) {
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  char name[PENDING_NAME_LENGTH + 1];
  descriptor_ = folder_ < 0 ? -1 : createPendingFile(folder_, 0600, name);
  if (descriptor_ < 0) {
    error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  name_ = path.substr(slash + 1);
  temporary_ = (slash == std::string::npos ? "" : folder) + name;
  temporaryName_ = name;
  return true;
}

int writeFullyAt(int descriptor, uint64_t offset, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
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

int readFullyAt(int descriptor, uint64_t offset, uint8_t* into, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = pread(descriptor, into + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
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
  umask(mask);
  mode_t mode = 0666 & ~mask;
  struct stat existing;
  if (fstatat(folder_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
    mode = existing.st_mode & 0777;
  fchmod(descriptor_, mode);
  int closed = !toDisk || fsync(descriptor_) == 0 ? close(descriptor_) : -1;
  if (closed != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  descriptor_ = -1;
  if (check && !check(temporary_, error)) return false;
  if (renameat(folder_, temporaryName_.c_str(), folder_, name_.c_str()) != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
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
  if (mapping_ != nullptr) munmap(const_cast<uint8_t*>(mapping_), size_);
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : mapping_(other.mapping_), size_(other.size_), read_(std::move(other.read_)) {
  other.mapping_ = nullptr;
}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept {
  std::swap(mapping_, other.mapping_);
  std::swap(size_, other.size_);
  std::swap(read_, other.read_);
  return *this;
}

std::optional<WholeFile> openWholeFile(const std::string& path, std::string& error) {
  struct stat status;
  int descriptor = openInput(path, status, error);
  if (descriptor < 0) return std::nullopt;
  WholeFile file;
  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    void* mapping = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (mapping == MAP_FAILED) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      close(descriptor);
      return std::nullopt;
    }
    signal(SIGBUS, endOnCutShortMapping);
    file.mapping_ = static_cast<const uint8_t*>(mapping);
    file.size_ = static_cast<size_t>(status.st_size);
  } else if (!S_ISREG(status.st_mode)) {
    std::optional<Bytes> bytes = readStream(descriptor, path, error);
    if (!bytes) {
      close(descriptor);
      return std::nullopt;
    }
    file.read_ = std::move(*bytes);
  }
  close(descriptor);
  return file;
}

std::optional<std::vector<std::string>> readLineList(const std::string& path, std::string& error) {
  std::optional<Bytes> text = readWholeFile(path, error);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  for (size_t at = 0; at <= text->size(); ++at) {
    if (at < text->size() && (*text)[at] != '\n') {
      line += static_cast<char>((*text)[at]);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    line.clear();
  }
  return lines;
}
