// The hashed string table of methods 5 and 6 and the stack on which strings
// are turned round, as they lie in the decoder table area.
//
// The code of a string is the slot it occupies, so the hash, the chains and
// the probing below are part of the data format: the packer builds the same
// table, slot for slot.
#pragma once

#include "dos/DosTypes.h"

constexpr uint16_t FIXED_LZW_SLOTS = 4096;  // codes are 12 bits
constexpr uint16_t NO_CODE = 0xFFFF;        // no slot, in link and prefix
constexpr uint8_t FREE_CHARACTER = 0x3F;    // what a free slot yields
constexpr uint16_t PROBE_DISTANCE = 101;    // first slot probed behind a chain's last entry
// Slots held while a string is produced; well-formed data need at most 3,841.
constexpr uint16_t MAX_STRING_DEPTH = 4160;

struct FixedLzwEntry {
  uint16_t link;      // next slot of this slot's collision chain, or NO_CODE
  uint16_t prefix;    // slot of the string this one extends by a character, or NO_CODE
  uint8_t character;  // the string's last character
  uint8_t inUse;      // 1 when the slot holds a string, 0 when free
};

struct FixedLzwTables {
  FixedLzwEntry slots[FIXED_LZW_SLOTS];
  uint8_t stack[MAX_STRING_DEPTH];  // a string's characters, last one first
};

// 24,576 bytes of slots; the stack lies in the 8,192 bytes behind them.
static_assert(sizeof(FixedLzwEntry) == 6);
static_assert(sizeof(FixedLzwTables) <= 6 * FIXED_LZW_SLOTS + 8192);

// Bits 6 to 17 of the square of ((prefix + character) mod 65,536) with bit 11
// set. For a single character the prefix is NO_CODE, so the sum wraps to
// character - 1.
constexpr uint16_t fixedLzwHash(uint16_t prefix, uint8_t character) {
  uint32_t x = static_cast<uint16_t>(prefix + character) | 0x0800u;
  return static_cast<uint16_t>((x * x >> 6) & (FIXED_LZW_SLOTS - 1));
}

// Empties the table and inserts the 256 single characters 0 to 255 in order.
void rebuildFixedLzwTable();

// Adds the string (prefix, character); called only while a slot is left.
void insertString(uint16_t prefix, uint8_t character);

// Insertions still allowed: 4,096 after emptying, 3,840 once the single
// characters are in; at 0 the table stays as it is until the member ends.
uint16_t fixedLzwFreeSlots();
