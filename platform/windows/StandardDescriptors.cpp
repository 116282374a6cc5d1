// Standard input, output and error for a Windows program, as on Linux: a
// program started without one of the standard handles (by a program that
// gave it none) gets NUL in its place, so that nothing it opens later is
// taken for it. Standard input and output are read and written in binary
// mode, so that data typed to standard output keeps its bytes; standard
// error, for messages alone, keeps the console's CR LF line ends.
#include "platform/host/StandardDescriptors.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <initializer_list>

bool openClosedStandardDescriptors() {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE current = GetStdHandle(which);
    if (current != nullptr && current != INVALID_HANDLE_VALUE) continue;
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE || !SetStdHandle(which, null)) return false;
  }
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  return true;
}
