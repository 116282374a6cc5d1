// Member selection by the file specifications of the command line.
#pragma once

#include "dos/DosTypes.h"

constexpr uint8_t MAX_PATTERNS = 16;
constexpr uint8_t PATTERN_NAME_SIZE = 8;
constexpr uint8_t PATTERN_SIZE = 11;  // 8 name characters, 3 extension characters, no dot

// A pattern's positions hold folded characters, '?' for any character, and
// blanks where the file specification left them empty.
struct NamePattern {
  uint8_t characters[PATTERN_SIZE];
};

struct SelectionList {
  uint8_t patternCount;  // 0: every member is selected
  NamePattern* patterns; // in command-line order, inside the command-line work area
};

extern SelectionList selectionList;

// The folding rule of names and passwords: bytes from 61h up lose 20h.
inline uint8_t foldCharacter(uint8_t character) {
  return character >= 0x61 ? static_cast<uint8_t>(character - 0x20) : character;
}

// Whether a pattern selects the member whose name field is given (the name
// up to its first zero byte, at most 13 bytes).
bool matchesSelection(const uint8_t* nameField);
