// The one unfinished file of a run that must not outlive it: a temporary
// file in an output folder, removed when a signal whose default action ends
// the process arrives, or at exit, before it got its real name.
//
// The entry is known before it exists: its name is made and published first
// and the file created exclusively after, so a signal at any moment finds
// either nothing or a name of the temporary form, whole. A name being made is
// written into a slot the handler does not read, and only then published
// with one store; the handler never sees half of a name, and it can never see
// anything but a temporary name of this module's own making.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// The length of every temporary name: ".meldix-" and 16 hexadecimal digits,
// short enough beside any name the folder can hold.
constexpr size_t PENDING_NAME_LENGTH = 24;

// Creates a new, empty file of the mode (less the umask) under a fresh
// temporary name in the folder (a descriptor opened with O_PATH will do), for
// reading and writing, and makes it the pending entry. name receives the temporary name with its zero byte. -1 with
// errno set when no file could be made.
int createPendingFile(int folder, mode_t mode, char (&name)[PENDING_NAME_LENGTH + 1]);

// The pending entry has its real name now, or was removed: nothing is left
// to remove.
void forgetPendingFile();

// Removes the pending entry now (an error path); safe when there is none.
void removePendingFile();
