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
#include "runbase/Run.h"
#include "tools/common/ToolSupport.h"

namespace {

// The temporary file of the AtomicFile in progress, for the exit and signal
// handlers. The tools write one such file at a time.
char pendingTemporary[4096];

void removePendingTemporary() {
  if (pendingTemporary[0] != 0) unlink(pendingTemporary);
  pendingTemporary[0] = 0;
}

// Every signal whose default action ends the process and that can come from
// outside or from the output itself (a closed pipe, the file size limit); a
// tool stopped by one leaves no temporary file behind.
const int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,
                              SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL};

void removeAndRaise(int signalNumber) {
  removePendingTemporary();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void watchTemporary(const std::string& temporary) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    std::atexit(removePendingTemporary);
    for (int signalNumber : ENDING_SIGNALS) {
      // A signal the tool was started with ignored (nohup's SIGHUP) stays ignored.
      struct sigaction current;
      if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      signal(signalNumber, removeAndRaise);
    }
  }
  if (temporary.size() < sizeof pendingTemporary)
    std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
}

}  // namespace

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
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    pendingTemporary[0] = 0;
  }
}

bool AtomicFile::create(const std::string& path, std::string& error) {
  std::string pattern = path + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // The signals that remove the temporary file wait until it is made and
  // known to their handler, so that none can leave it behind.
  sigset_t removing;
  sigset_t previous;
  sigemptyset(&removing);
  for (int signalNumber : ENDING_SIGNALS) sigaddset(&removing, signalNumber);
  sigprocmask(SIG_BLOCK, &removing, &previous);
  descriptor_ = mkstemp(name.data());
  int createError = errno;
  if (descriptor_ >= 0) watchTemporary(name.data());
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (descriptor_ < 0) {
    error = "cannot create a file beside " + path + ": " + std::strerror(createError);
    return false;
  }
  path_ = path;
  temporary_ = name.data();
  return true;
}

bool AtomicFile::writeAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string& error) {
  size_t done = 0;
  while (done < count) {
    ssize_t put = pwrite(descriptor_, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = "cannot write " + path_ + ": " + std::strerror(put < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(put);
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
  if (lstat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 0777;
  fchmod(descriptor_, mode);
  int closed = !toDisk || fsync(descriptor_) == 0 ? close(descriptor_) : -1;
  if (closed != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  descriptor_ = -1;
  if (check && !check(temporary_, error)) return false;
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  temporary_.clear();
  pendingTemporary[0] = 0;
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
  removePendingTemporary();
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
