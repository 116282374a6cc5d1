// The command tail: option words, the password, file specifications and the
// output drive and path.
#pragma once

#include "dos/DosTypes.h"

constexpr uint8_t MAX_TAIL_LENGTH = 127;
constexpr uint8_t CARRIAGE_RETURN = 0x0D;

// Length byte, up to 127 characters, and the CR behind them.
struct CommandTail {
  uint8_t length;
  uint8_t text[MAX_TAIL_LENGTH + 1];
};

extern CommandTail commandTail;

// Applies and removes the option words; shows the help screen and ends the
// run (runbase/Run.h) for an unknown option letter.
void scanOptions();

// Reads the words that remain into the selection patterns and the output
// path; ends the run with "Invalid filespec(s)" for an invalid one.
void readFileSpecs();
