// build/meldix SFX [WORD...]: runs a self-extracting file as DOS would start it.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/host/HostCommand.h"
#include "platform/host/StandardDescriptors.h"

namespace {

bool realAbsolutePath(const char* path, std::string& absolute) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) {
    perror(path);
    return false;
  }
  absolute = resolved;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!openClosedStandardDescriptors()) {
    perror("meldix: /dev/null for a closed standard descriptor");
    return 2;
  }
  return startHostProgram(argc, argv, realAbsolutePath);
}
