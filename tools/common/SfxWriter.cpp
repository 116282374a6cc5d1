#include "tools/common/SfxWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary file of the AtomicFile in progress, for the exit and signal
// handlers. The tools write one such file at a time.
char pendingTemporary[4096];

void removePendingTemporary() {
  if (pendingTemporary[0] != 0) unlink(pendingTemporary);
  pendingTemporary[0] = 0;
}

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
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, removeAndRaise);
  }
  if (temporary.size() < sizeof pendingTemporary)
    std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
}

}  // namespace

std::string baseNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<Bytes> stubNamed(const EmbeddedStub& stub, const std::string& baseName, std::string& error) {
  if (baseName.empty() || baseName.size() >= SELF_NAME_SIZE) {
    error = "the name '" + baseName + "' does not fit the stub's self-name field (1 to 75 characters)";
    return std::nullopt;
  }
  if (baseName.find('\0') != std::string::npos) {
    error = "the name holds a zero byte";
    return std::nullopt;
  }
  Bytes file(stub.file, stub.file + stub.fileSize);
  for (size_t i = 0; i < SELF_NAME_SIZE; ++i) {
    file[stub.selfNameOffset + i] = i < baseName.size()    ? static_cast<uint8_t>(baseName[i])
                                    : i == baseName.size() ? 0
                                                           : 0xFF;
  }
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
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&removing, signalNumber);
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
  mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor_, 0666 & ~mask);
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

std::optional<Bytes> readWholeFile(const std::string& path, std::string& error) {
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat status;
  const std::string tooLarge = path + " is larger than a self-extracting file can be (4 GiB less one byte)";
  if (fstat(descriptor, &status) != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    error = path + " is a directory, not a file";
  } else if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
    error = path + " is a device, not a file";
  } else if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > LARGEST_SELF_EXTRACTING_FILE) {
    error = tooLarge;
  } else {
    Bytes bytes;
    if (S_ISREG(status.st_mode)) bytes.reserve(static_cast<size_t>(status.st_size));
    uint8_t block[65536];
    for (;;) {
      ssize_t got = read(descriptor, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        break;
      }
      if (got == 0) {
        close(descriptor);
        return bytes;
      }
      if (bytes.size() + static_cast<size_t>(got) > LARGEST_SELF_EXTRACTING_FILE) {
        error = tooLarge;
        break;
      }
      bytes.insert(bytes.end(), block, block + got);
    }
  }
  close(descriptor);
  return std::nullopt;
}
