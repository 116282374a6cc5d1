/*
 * Puts a separate read-write handle to NUL in each standard slot that holds null or an invalid
 * handle. The first failure ends the loop, and slots filled before it stay filled.
 */
#include "platform/windows/StandardHandles.h"

#include <windows.h>

#include <initializer_list>

bool openMissingStandardHandles() {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE current = GetStdHandle(which);
    if (current != nullptr && current != INVALID_HANDLE_VALUE) continue;
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE || !SetStdHandle(which, null)) return false;
  }
  return true;
}
