// The file's own stub on a host: the load image its MZ header declares, and
// the self-test a MELDIX stub would run over it on DOS.
#include <stdio.h>

#include <vector>

#include "dos/DosServices.h"
#include "platform/host/HostProcess.h"
#include "platform/stubs/StubImage.h"
#include "runbase/Run.h"
#include "runctl/LoadImage.h"
#include "runctl/RunControl.h"

namespace {

// A MELDIX stub's code and data segments are 64 KB each at most.
constexpr uint32_t LARGEST_MELDIX_IMAGE = 0x20000;

// Whether the file's stub is one that this build embeds, apart from the
// self-name field: a build without the DOS toolchain embeds placeholders
// that have no self-test of their own, and their files are no other maker's.
bool isThisBuildsStub(const std::vector<uint8_t>& stubFile) {
  const EmbeddedStub* stub = identicalStubOf(stubFile.data(), stubFile.size());
  return stub != nullptr && stub->fileSize == stubFile.size();
}

// Where the archive is looked for when the file's MZ header cannot say.
uint32_t firstStubImageLength() { return EMBEDDED_STUBS[0].imageLength; }

void cannotTest(const char* path, const char* why) {
  fprintf(stderr, "meldix: %s: %s; its self-test cannot be run\n", path, why);
}

}  // namespace

// A file that cannot be read or is no MZ program is left to the program,
// which reports it as DOS would; so is a header that declares no load image.
uint32_t testFileStub(const char* path) {
  std::vector<uint8_t> head;
  LoadImageLayout layout{};
  if (!readFileStart(path, MZ_LAYOUT_READ_SIZE, head) || head.size() < MZ_LAYOUT_READ_SIZE ||
      readLoadImageLayout(head.data(), layout) == Status::FAILED) {
    return firstStubImageLength();
  }
  if (layout.imageLength == 0) {
    cannotTest(path, "its MZ header declares no load image");
    return firstStubImageLength();
  }
  // The stub as the file holds it: MZ header, then the load image.
  std::vector<uint8_t> stubFile;
  bool cutShort = false;
  if (layout.imageLength <= LARGEST_MELDIX_IMAGE) {
    size_t stubSize = layout.headerBytes + layout.imageLength;
    cutShort = !readFileStart(path, stubSize, stubFile) || stubFile.size() < stubSize;
  }
  const uint8_t* image = stubFile.empty() ? nullptr : stubFile.data() + layout.headerBytes;
  if (cutShort) {
    cannotTest(path, "the file ends inside the load image its MZ header declares");
  } else if (stubFile.empty() || !isMeldixImage(layout, image)) {
    if (stubFile.empty() || !isThisBuildsStub(stubFile)) cannotTest(path, "its stub is not a MELDIX stub");
  } else {
    uint16_t computed = meldixCoveredCheck(layout, image);
    // The run ends here as the stub's would, before anything else is written.
    if (computed != meldixStoredCheck(layout, image)) endHostProcess(failSelfTest(computed));
  }
  return layout.imageLength;
}
