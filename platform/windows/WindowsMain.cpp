// build-windows/meldix.exe SFX [WORD...]: runs a self-extracting file as DOS
// would start it, on Windows. The words are the command line's as the system
// splits it (CommandLineToArgvW), as UTF-8; the program's own path is SFX's
// full path.
#include <stdio.h>
#include <windows.h>

#include <string>

#include "platform/host/HostCommand.h"
#include "platform/host/StandardDescriptors.h"
#include "platform/windows/WindowsText.h"

namespace {

bool fullPathOf(const char* path, std::string& absolute) {
  std::wstring wide = wideOf(path);
  DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  if (length == 0 || GetFullPathNameW(wide.c_str(), length, full.data(), nullptr) == 0 ||
      GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
    fprintf(stderr, "%s: %s\n", path, errorText(GetLastError()).c_str());
    return false;
  }
  full.resize(wcslen(full.c_str()));
  absolute = utf8Of(full);
  return true;
}

}  // namespace

int main() {
  if (!openClosedStandardDescriptors()) {
    fprintf(stderr, "meldix: NUL for a missing standard handle: %s\n", errorText(GetLastError()).c_str());
    return 2;
  }
  char** argv = nullptr;
  int argc = utf8Arguments(argv);
  return startHostProgram(argc, argv, fullPathOf);
}
