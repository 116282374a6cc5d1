// What the linker script and the entry code of either DOS program leave for
// its services: where the parts of the image lie, and the segment the
// program was started with.
#pragma once

#include <stdint.h>

extern "C" {
// Absolute: the bytes of code in front of the data segment, a whole number
// of paragraphs.
extern const uint8_t meldixCodeSize[];
// Written into the image by the finishing step; the covered data end here.
// Volatile, like every field written after the link: read as it lies in
// memory, whatever the definition the compiler sees.
extern const volatile uint16_t meldixCheckWord;
// The program segment prefix, as DOS passed it in DS at entry.
extern uint16_t meldixPspSegment;
}

// What DOS sets up for a program, and what the self-test may copy at once:
// the input buffer that serves as its scratch space is only sure to be
// inside the program's block up to the smallest size the memory plan accepts.
constexpr uint16_t PSP_ENVIRONMENT_SEGMENT = 0x2C;
constexpr uint16_t PSP_COMMAND_TAIL = 0x80;
constexpr uint8_t MAX_TAIL_BYTES = 127;
constexpr uint16_t COVERED_CHUNK = 1024;

// The program's block counted from the PSP, as 4Ah takes it in BX: the
// PSP's 16 paragraphs, the code (the data segment starts at CS plus the code
// paragraphs, and the code fits 64 KB: the linker script asserts it), then
// the data segment up to the block's end, an offset below 64 KB. So the
// count is the data segment's distance from the PSP plus the end's
// paragraphs, and it never reaches past 16 bits: no sum of the two wraps.
constexpr uint32_t PSP_PARAGRAPHS = 0x10;
constexpr uint32_t MOST_PROGRAM_BLOCK_PARAGRAPHS = PSP_PARAGRAPHS + 0x10000 / 16 + 0x10000 / 16;
static_assert(MOST_PROGRAM_BLOCK_PARAGRAPHS <= 0xFFFF);

// The self-name field opens the data segment; the finishing step checks it.
constexpr uint16_t SELF_NAME_FIELD_END = 76;
