// The run-length expansion shared by methods 3, 6 and 8: a byte stands for
// itself; REPEAT_MARK 0 stands for one REPEAT_MARK; REPEAT_MARK n (1 to 255)
// stands for n - 1 further copies of the byte that came as itself just before.
#pragma once

#include "dos/DosTypes.h"

struct RepeatState {
  uint8_t lastByte;    // byte last received; 0 after a run or an escaped mark; REPEAT_MARK: a count is awaited
  uint8_t repeatByte;  // the byte a run repeats
};

extern RepeatState repeatState;

inline void resetRepeatState() { repeatState = RepeatState{0, 0}; }

// Stores count copies of byte, as one block when they fit in the buffer.
Status putRepeatedBytes(uint8_t byte, uint16_t count);

// Takes one byte of the LZW stage's output; passes it through unchanged for
// method 5, expands runs otherwise.
Status putExpandedByte(uint8_t byte);
