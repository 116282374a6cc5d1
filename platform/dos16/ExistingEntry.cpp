// What an output name stands for, found out as DOS alone can tell: open it
// for reading, ask 4400h whether the handle is a character device, close it.
// Both DOS programs and the in-memory DOS build the service this way, so
// that the in-memory DOS makes the same calls in the same order.
#include "dos/DosServices.h"

ExistingEntry dosExistingEntry(const char* path, uint8_t access) {
  uint16_t handle = 0;
  if (dosOpenFile(path, access, handle) == Status::FAILED) return ExistingEntry::NONE;
  ExistingEntry entry = dosIsCharacterDevice(handle) ? ExistingEntry::CHARACTER_DEVICE : ExistingEntry::PLAIN_FILE;
  if (handle > 1) dosCloseFile(handle);
  return entry;
}
