#include "platform/windows/WindowsPending.h"

#include <bcrypt.h>
#include <ntstatus.h>
#include <stdint.h>
#include <stdio.h>

#include "platform/windows/WindowsFolder.h"

namespace {

struct Pending {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE file = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE: nothing is pending
};

CRITICAL_SECTION lock;
Pending pending;

// The lock is made before the handler can run, by installConsoleEndHandler,
// which every program calls first.
struct Held {
  Held() { EnterCriticalSection(&lock); }
  ~Held() { LeaveCriticalSection(&lock); }
};

void removeHeld() {
  if (pending.file == INVALID_HANDLE_VALUE) return;
  markForRemoval(pending.file, true);
  CloseHandle(pending.file);
  pending.file = INVALID_HANDLE_VALUE;
}

BOOL WINAPI endOnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  EnterCriticalSection(&lock);
  removeHeld();
  // The lock stays held: nothing is named or made any more.
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

void installConsoleEndHandler() {
  InitializeCriticalSection(&lock);
  SetConsoleCtrlHandler(endOnConsoleEvent, TRUE);
}

HANDLE createPendingFile(HANDLE folder, std::wstring& name) {
  Held held;
  constexpr int ATTEMPTS = 16;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    uint64_t random = 0;
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) <
        0) {
      SetLastError(ERROR_GEN_FAILURE);
      return INVALID_HANDLE_VALUE;
    }
    wchar_t made[PENDING_NAME_LENGTH + 1];
    swprintf(made, PENDING_NAME_LENGTH + 1, L".meldix-%016llx", static_cast<unsigned long long>(random));
    HANDLE file = createNewFile(folder, made, true);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return INVALID_HANDLE_VALUE;
    }
    if (!markForRemoval(file, true)) {
      DWORD error = GetLastError();
      CloseHandle(file);
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    pending = {folder, file};
    name = made;
    return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

bool namePendingFile(const std::wstring& name, bool replace) {
  Held held;
  if (pending.file == INVALID_HANDLE_VALUE) return false;
  if (!markForRemoval(pending.file, false)) return false;
  if (!renameInFolder(pending.file, pending.folder, name, replace)) {
    DWORD error = GetLastError();
    markForRemoval(pending.file, true);
    SetLastError(error);
    return false;
  }
  // The handle is the caller's from now on.
  pending.file = INVALID_HANDLE_VALUE;
  return true;
}

void removePendingFile() {
  Held held;
  removeHeld();
}
