// The decode tree of a squeezed member (method 4), as it lies in the decoder
// table area while the member is decoded.
#pragma once

#include "dos/DosTypes.h"

// A tree with 257 leaves (all bytes and the end) has 256 inner nodes; the
// format allows two more.
constexpr uint16_t MAX_DECODE_NODES = 258;

// Child values: 0 and up name a node; -1 to -256 are the leaves for the
// bytes 0x00 to 0xFF (byte = -(child + 1)); END_OF_DATA ends the member.
constexpr int16_t FIRST_LEAF = -1;
constexpr int16_t LAST_LEAF = -256;
constexpr int16_t END_OF_DATA = -257;

struct DecodeNode {
  int16_t child[2];  // followed on a 0 bit and on a 1 bit
};

// Codes of up to FIRST_STEP_BITS bits are looked up: entry b tells what the
// walk from the root makes of the bits of b as its next bits, the next one
// in bit 0: the byte decoded and how many bits its code has. A length of
// FIRST_STEP_WALK, more bits than are ever fetched, leaves the code to the
// walk itself.
constexpr uint8_t FIRST_STEP_BITS = 9;
constexpr uint8_t FIRST_STEP_WALK = 0xFF;

struct SqueezedTables {
  DecodeNode nodes[MAX_DECODE_NODES];  // 0 is the root; only the first N are the member's
  uint8_t firstStepBytes[1u << FIRST_STEP_BITS];
  uint8_t firstStepLengths[1u << FIRST_STEP_BITS];  // 1 to FIRST_STEP_BITS, or FIRST_STEP_WALK
};

static_assert(sizeof(DecodeNode) == 4);
static_assert(sizeof(SqueezedTables) == 4 * MAX_DECODE_NODES + 2 * (1u << FIRST_STEP_BITS));
static_assert(FIRST_STEP_WALK > FIRST_STEP_BITS + 15);  // the decoder holds fewer than 16 bits more than that
