// Member selection by the file specifications of the command line.
#pragma once

#include "dos/DosTypes.h"
#include "runbase/RunState.h"

// NamePattern and SelectionList: runbase/RunState.h.
inline constexpr SelectionList& selectionList = runState.selection;

// The folding rule of names and passwords: bytes from 61h up lose 20h.
inline uint8_t foldCharacter(uint8_t character) {
  return character >= 0x61 ? static_cast<uint8_t>(character - 0x20) : character;
}

// Whether a pattern selects the member whose name field is given (the name
// up to its first zero byte, at most 13 bytes).
bool matchesSelection(const uint8_t* nameField);
