// The file's own stub on a host: the load image its MZ header declares, and
// the self-test a MELDIX stub would run over it on DOS.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "dos/DosServices.h"
#include "platform/host/HostProcess.h"
#include "platform/stubs/StubImage.h"
#include "runctl/LoadImage.h"
#include "runctl/RunControl.h"

namespace {

// A MELDIX stub's code and data segments are 64 KB each at most.
constexpr uint32_t LARGEST_MELDIX_IMAGE = 0x20000;

bool readAt(int descriptor, uint32_t offset, uint8_t* buffer, size_t count) {
  size_t total = 0;
  while (total < count) {
    ssize_t got = pread(descriptor, buffer + total, count - total, static_cast<off_t>(offset + total));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    total += static_cast<size_t>(got);
  }
  return true;
}

// Whether the file's stub is the one this build embeds, apart from the
// self-name field: a build without the DOS toolchain embeds a placeholder
// that has no self-test of its own, and its files are no other maker's.
bool isThisBuildsStub(const LoadImageLayout& layout, const std::vector<uint8_t>& image) {
  if (layout.headerBytes + image.size() != STUB_FILE_SIZE) return false;
  for (size_t offset = layout.headerBytes; offset < STUB_FILE_SIZE; ++offset) {
    if (offset == STUB_SELF_NAME_OFFSET) offset += SELF_NAME_SIZE;
    if (offset < STUB_FILE_SIZE && image[offset - layout.headerBytes] != STUB_FILE[offset]) return false;
  }
  return true;
}

void cannotTest(const char* path, const char* why) {
  fprintf(stderr, "meldix: %s: %s; its self-test cannot be run\n", path, why);
}

}  // namespace

// A file that cannot be read or is no MZ program is left to the program,
// which reports it as DOS would; so is a header that declares no load image.
uint32_t testFileStub(const char* path) {
  int descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return STUB_IMAGE_LENGTH;
  uint8_t head[MZ_LAYOUT_READ_SIZE];
  LoadImageLayout layout{};
  if (!readAt(descriptor, 0, head, sizeof head) || readLoadImageLayout(head, layout) == Status::FAILED) {
    close(descriptor);
    return STUB_IMAGE_LENGTH;
  }
  if (layout.imageLength == 0) {
    close(descriptor);
    cannotTest(path, "its MZ header declares no load image");
    return STUB_IMAGE_LENGTH;
  }
  std::vector<uint8_t> image;
  bool cutShort = false;
  if (layout.imageLength <= LARGEST_MELDIX_IMAGE) {
    image.resize(layout.imageLength);
    cutShort = !readAt(descriptor, layout.headerBytes, image.data(), image.size());
  }
  close(descriptor);
  if (cutShort) {
    cannotTest(path, "the file ends inside the load image its MZ header declares");
  } else if (image.empty() || !isMeldixImage(layout, image.data())) {
    if (!isThisBuildsStub(layout, image)) cannotTest(path, "its stub is not a MELDIX stub");
  } else {
    uint16_t computed = meldixCoveredCheck(layout, image.data());
    if (computed != meldixStoredCheck(layout, image.data())) failSelfTest(computed);
  }
  return layout.imageLength;
}
