#include "tools/common/SfxWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/StubImage.h"

std::string baseNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<Bytes> makeSelfExtractingFile(const std::string& baseName, const Bytes& archive, std::string& error) {
  if (baseName.empty() || baseName.size() >= SELF_NAME_SIZE) {
    error = "the name '" + baseName + "' does not fit the stub's self-name field (1 to 75 characters)";
    return std::nullopt;
  }
  if (baseName.find('\0') != std::string::npos) {
    error = "the name holds a zero byte";
    return std::nullopt;
  }
  Bytes file(STUB_FILE, STUB_FILE + STUB_FILE_SIZE);
  for (size_t i = 0; i < SELF_NAME_SIZE; ++i) {
    file[STUB_SELF_NAME_OFFSET + i] = i < baseName.size() ? static_cast<uint8_t>(baseName[i]) : i == baseName.size() ? 0 : 0xFF;
  }
  file.insert(file.end(), archive.begin(), archive.end());
  return file;
}

bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error) {
  return writeFileAtomically(path, bytes, error, WrittenFileCheck());
}

bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error, const WrittenFileCheck& check) {
  std::string temporary = path + ".tmp-XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  int descriptor = mkstemp(name.data());
  if (descriptor < 0) {
    error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(descriptor, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      close(descriptor);
      unlink(name.data());
      return false;
    }
    done += static_cast<size_t>(put);
  }
  mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  if (fsync(descriptor) != 0 || close(descriptor) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(name.data());
    return false;
  }
  if (check && !check(name.data(), error)) {
    unlink(name.data());
    return false;
  }
  if (rename(name.data(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(name.data());
    return false;
  }
  return true;
}

std::optional<Bytes> readWholeFile(const std::string& path, std::string& error) {
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  Bytes bytes;
  uint8_t block[65536];
  for (;;) {
    ssize_t got = read(descriptor, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      close(descriptor);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  close(descriptor);
  return bytes;
}
