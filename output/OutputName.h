// The rules a member name must pass before it becomes a file: the same for
// every run, so the host tools judge names by them as well. Whether the name
// is that of the running program itself, or of a device a driver added,
// depends on the run and is left to openOutput (output/OutputFile.h).
#pragma once

#include <stdint.h>

// Which rule refuses a name, the first one it breaks in this order.
enum class NameRefusal : uint8_t {
  NONE,               // a name that every DOS makes the same file of
  CONTROL_CHARACTER,  // a byte below 20h, or 7Fh
  HIGH_BYTE,          // a byte from 80h on
  UNSAFE_CHARACTER,   // one of UNSAFE_NAME_CHARACTERS
  EMPTY,
  NO_ZERO_BYTE,   // all 13 bytes of the field used
  LEADING_BLANK,  // DOS refuses it
  SECOND_DOT,     // DOS refuses it (".." among them)
  DOT,            // "."
  DEVICE,         // a DOS device, also when padded or split by blanks
};

// Path characters, and characters that DOS refuses in a name or that one
// DOS creates and another refuses or drops.
constexpr char UNSAFE_NAME_CHARACTERS[] = "\"\\/:;<=>[]|,";

// Judges a 13-byte member name field.
NameRefusal outputNameRefusal(const uint8_t* nameField);

// Whether the zero-ended name, up to its dot, is a device that DOS opens
// whatever folder or extension is given (CON, PRN, AUX, NUL, COM1 to COM4,
// LPT1 to LPT3, CLOCK$), in any case and with blanks anywhere, since DOS's
// create drops them.
bool isDeviceName(const uint8_t* name);

// How the announce line shows a byte of a member's name: a byte that could
// steer the terminal as '?', and 0xFF too, since it ends every message and
// would cut the line short.
constexpr char shownNameCharacter(uint8_t character) {
  return character < 0x20 || character == 0x7F || character == 0xFF ? '?' : static_cast<char>(character);
}
