// What the linker script and the entry code leave for the DOS services: where
// the parts of the image lie, and the segments the program was started with.
#pragma once

#include <stdint.h>

extern "C" {
// Absolute: the bytes of code in front of the data segment, a whole number
// of paragraphs.
extern const uint8_t meldixCodeSize[];
// Written into the image by the finishing step; the covered data end here.
extern const uint16_t meldixCheckWord;
// The program segment prefix, as DOS passed it in DS at entry.
extern uint16_t meldixPspSegment;
}

inline uint16_t meldixCodeSegment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}
