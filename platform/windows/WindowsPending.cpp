/*
 * Keeps one file and its folder in a global that the console handler's thread shares with the
 * callers, under one critical section. createPendingFile fills it and namePendingFile empties it
 * once the rename succeeds; error paths, exit and console events all end in removeHeld, which acts
 * only on a file still held. The folder handle is never closed here and must stay open until the
 * file is named.
 */
#include "platform/windows/WindowsPending.h"

#include <bcrypt.h>
#include <ntstatus.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/windows/WindowsFolder.h"

namespace {

struct Pending {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE file = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE: nothing is pending
};

// Made before main runs, so before the handler can.
struct Lock {
  CRITICAL_SECTION section;
  Lock() { InitializeCriticalSection(&section); }
};
Lock lock;
Pending pending;

struct Held {
  Held() { EnterCriticalSection(&lock.section); }
  ~Held() { LeaveCriticalSection(&lock.section); }
};

void removeHeld() {
  if (pending.file == INVALID_HANDLE_VALUE) return;
  // The mark takes effect when the last handle closes, so it must come before CloseHandle.
  markForRemoval(pending.file, true);
  CloseHandle(pending.file);
  pending.file = INVALID_HANDLE_VALUE;
}

BOOL WINAPI endOnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  EnterCriticalSection(&lock.section);
  removeHeld();
  // The lock stays held: nothing is named or made any more.
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

void removeAtExit() { removePendingFile(); }

void installHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  atexit(removeAtExit);
  SetConsoleCtrlHandler(endOnConsoleEvent, TRUE);
}

}  // namespace

HANDLE createPendingFile(HANDLE folder, std::wstring& name) {
  Held held;
  installHandlers();
  constexpr int ATTEMPTS = 16;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    uint64_t random = 0;
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) <
        0) {
      SetLastError(ERROR_GEN_FAILURE);
      return INVALID_HANDLE_VALUE;
    }
    wchar_t made[PENDING_NAME_LENGTH + 1];
    // Zero padding keeps the length fixed: 0x2a gives ".meldix-000000000000002a", 24 characters.
    swprintf(made, PENDING_NAME_LENGTH + 1, L".meldix-%016llx", static_cast<unsigned long long>(random));
    HANDLE file = createNewFile(folder, made, true);
    if (file == INVALID_HANDLE_VALUE) {
      // Only a name already taken is worth another random number; other errors would come back
      // each time.
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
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
  if (pending.file == INVALID_HANDLE_VALUE || !renameInFolder(pending.file, pending.folder, name, replace))
    return false;
  // Forgotten but not closed: the caller goes on using the handle, and a later removal finds
  // nothing to delete.
  pending.file = INVALID_HANDLE_VALUE;
  return true;
}

void removePendingFile() {
  Held held;
  removeHeld();
}
