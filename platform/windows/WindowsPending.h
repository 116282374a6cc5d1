// The one unfinished file of a run that must not outlive it, on Windows: a
// file under a temporary name in an output folder, removed when Ctrl-C,
// Ctrl-Break or the console's closing ends the process, at exit, or when the
// run removes it on an error path, before it got its real name.
//
// The console's handler runs on a thread of its own; it and the calls below
// take one lock, so the handler finds the file either pending, with its
// handle, or named (or removed), never between. A process ended from outside
// (no handler runs then) leaves it, as SIGKILL does on Linux.
#pragma once

#include <windows.h>

#include <string>

// ".meldix-" and 16 hexadecimal digits, as on Linux.
constexpr size_t PENDING_NAME_LENGTH = 24;

// A new, empty file under a fresh temporary name in the folder, for reading
// and writing, made the pending file (one at a time: the last is named or
// removed first); INVALID_HANDLE_VALUE (last error set) when none could be
// made. name receives the temporary name. The first call installs the
// console's handler, which ends the process with STATUS_CONTROL_C_EXIT.
HANDLE createPendingFile(HANDLE folder, std::wstring& name);

// Gives the pending file its name in the folder, replacing what has it only
// when replace; its handle stays the caller's to close. False, the file still
// pending, when the name is taken or the rename fails.
bool namePendingFile(const std::wstring& name, bool replace);

// Removes the pending file now (an error path) and closes its handle; safe
// when there is none.
void removePendingFile();
