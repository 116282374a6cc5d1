// The run-length expansion of methods 3, 6 and 8, the one statement of its
// rule: a byte stands for itself; REPEAT_MARK 0 stands for one REPEAT_MARK;
// REPEAT_MARK n (1 to 255) stands for n - 1 further copies of the byte that
// came as itself just before, which after an escaped mark or another run is
// 0x00. The byte after a mark is always a count, even when it is REPEAT_MARK.
#pragma once

#include "dos/DosTypes.h"
#include "runbase/RunState.h"

// RepeatState: runbase/RunState.h.
inline constexpr RepeatState& repeatState = runState.repeat;

inline void resetRepeatState(bool expandRuns) { repeatState = RepeatState{0, 0, expandRuns}; }

// Stores count copies of byte, as one block when they fit in the buffer.
Status putRepeatedBytes(uint8_t byte, uint16_t count);

// Takes one byte of the stage before (the packed data, or the LZW stage's
// output); expands runs, or passes it through unchanged when the member's
// method does not expand them. Fails at the first flush that fails.
Status putExpandedByte(uint8_t byte);
