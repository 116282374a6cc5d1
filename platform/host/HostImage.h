// The parts of the DOS services that a host runner shares on every system:
// the process as DOS would have started it, the memory block, the answer
// line, and the damage self-test over the runner's own image, whose
// read-only spans each platform finds in its own executable format.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// A read-only span of this executable as loaded, which the seal step
// (meldix-seal) folded from the file in the same order.
struct CoveredSpan {
  const uint8_t* start;
  size_t length;
};

// The platform's spans: ELF's read-only loaded segments, PE's read-only
// sections.
std::vector<CoveredSpan> coveredSpans();

// One byte of standard input for readAnswerLine: 1 when read, 0 at the end
// of input, -1 when the read failed.
using ReadInputByte = int (*)(uint8_t& character);

// One line from standard input, as DOS's buffered input reads it into a
// block: CR ends the line and is stored behind what was typed, no LF is
// stored, at most capacity - 1 characters are kept, each one past those rings
// the bell (unless /Q) and is dropped, and a backspace takes the last one
// back. From a pipe or file the characters are echoed to standard output as
// DOS echoes them; a terminal edits and echoes the line itself, so nothing
// is echoed. Two things are the host's own: an LF that does not follow a CR
// ends the line as well, as the host's line end (a terminal's Enter, a line
// of `echo y`), and the end of input or a failed read ends it, where DOS
// would wait for ever.
void readAnswerLine(uint8_t* block, bool terminal, ReadInputByte readByte);
