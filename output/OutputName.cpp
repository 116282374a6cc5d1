/*
 * Judges a name field in one pass over its bytes, then by its length and shape, and last against
 * the device list. That order matters: the device check reads up to a zero byte, which the length
 * test has by then proved to be there.
 */
#include "output/OutputName.h"

#include "archive/MemberHeader.h"

// The written last zero and the literal's own form an empty entry, which ends the search.
static const char DEVICE_NAMES[] = "CON\0PRN\0AUX\0NUL\0COM1\0COM2\0COM3\0COM4\0LPT1\0LPT2\0LPT3\0CLOCK$\0";

bool isDeviceName(const uint8_t* name) {
  for (const char* device = DEVICE_NAMES; *device != 0;) {
    const uint8_t* character = name;
    const char* letter = device;
    for (;; ++character) {
      if (*character == ' ') continue;
      uint8_t upper = *character >= 'a' && *character <= 'z' ? static_cast<uint8_t>(*character - 0x20) : *character;
      // A zero byte in the name matches no letter, so the loop never runs past the name's end.
      if (*letter == 0 || upper != static_cast<uint8_t>(*letter)) break;
      ++letter;
    }
    // "con .txt" stops at the dot and is a device; "CONFIG" stops at F and is not.
    if (*letter == 0 && (*character == 0 || *character == '.')) return true;
    while (*device != 0) ++device;
    ++device;
  }
  return false;
}

NameRefusal outputNameRefusal(const uint8_t* nameField) {
  uint8_t length = 0;
  uint8_t dots = 0;
  while (length < NAME_FIELD_SIZE && nameField[length] != 0) {
    uint8_t character = nameField[length];
    if (character < 0x20 || character == 0x7F) return NameRefusal::CONTROL_CHARACTER;
    if (character > 0x7F) return NameRefusal::HIGH_BYTE;
    for (const char* unsafe = UNSAFE_NAME_CHARACTERS; *unsafe != 0; ++unsafe) {
      if (character == static_cast<uint8_t>(*unsafe)) return NameRefusal::UNSAFE_CHARACTER;
    }
    if (character == '.') ++dots;
    ++length;
  }
  // A full field without a zero byte is no DOS name (those have at most 12
  // characters).
  if (length == 0) return NameRefusal::EMPTY;
  if (length == NAME_FIELD_SIZE) return NameRefusal::NO_ZERO_BYTE;
  if (nameField[0] == ' ') return NameRefusal::LEADING_BLANK;
  if (dots > 1) return NameRefusal::SECOND_DOT;
  if (nameField[0] == '.' && length == 1) return NameRefusal::DOT;
  if (isDeviceName(nameField)) return NameRefusal::DEVICE;
  return NameRefusal::NONE;
}
