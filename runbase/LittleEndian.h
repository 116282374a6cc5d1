// Little-endian words from their bytes, with every width written out. A byte
// promotes to int, and int has 16 bits on the 8086 build: there `high << 8`
// reaches the sign bit, and the word widened to 32 bits would carry the sign
// into its upper half. So the high byte is shifted as unsigned, and a word
// widens only from uint16_t.
#pragma once

#include <stdint.h>

constexpr uint16_t wordOf(uint8_t low, uint8_t high) {
  return static_cast<uint16_t>(static_cast<unsigned>(high) << 8 | low);
}

constexpr uint32_t doubleWordOf(uint16_t low, uint16_t high) { return static_cast<uint32_t>(high) << 16 | low; }

inline uint16_t wordAt(const uint8_t* bytes) { return wordOf(bytes[0], bytes[1]); }

inline uint32_t doubleWordAt(const uint8_t* bytes) { return doubleWordOf(wordAt(bytes), wordAt(bytes + 2)); }

// Compiled for every target of the core, the one with a 16-bit int among them.
static_assert(wordOf(0x34, 0x12) == 0x1234 && wordOf(0x00, 0x80) == 0x8000 && wordOf(0xFF, 0xFF) == 0xFFFF);
static_assert(static_cast<uint32_t>(wordOf(0xFF, 0xFF)) << 8 == 0xFFFF00u);
static_assert(doubleWordOf(0xFFFF, 0x8000) == 0x8000FFFFu && doubleWordOf(0x8000, 0) == 0x8000u);
