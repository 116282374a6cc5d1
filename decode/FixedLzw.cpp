// Methods 5 and 6 (fixed 12-bit LZW in a hashed string table) and the
// refusal of method 7.
#include "archive/InputStream.h"
#include "decode/Decoders.h"
#include "decode/FixedLzwTables.h"
#include "decode/RepeatExpander.h"
#include "decode/TableArea.h"

constexpr uint8_t NO_NIBBLE = 0xFF;

struct FixedLzwState {
  uint16_t freeSlots;     // insertions still allowed: 4,096 down to 0
  uint8_t pendingNibble;  // 0 to 15: low half of a pair's middle byte, the second code still to come; else NO_NIBBLE
  uint16_t previousCode;  // the code read before the current one: 0 to 4,095
  uint8_t firstChar;      // first character of the string produced last
};

static FixedLzwState fixedLzwState;

static void fillSlot(FixedLzwEntry& entry, uint16_t prefix, uint8_t character) {
  entry = FixedLzwEntry{NO_CODE, prefix, character, 1};
}

// Format notes:
// - Chains are shared: a slot taken by probing for one hash continues its
//   own chain, and a string whose hash lands there is appended to that.
// - Probing starts PROBE_DISTANCE slots behind the chain's last entry and
//   wraps from 4,095 to 0; a free slot exists because freeSlots is above 0.
void insertString(uint16_t prefix, uint8_t character) {
  FixedLzwEntry* slots = tableArea.fixedLzw.slots;
  --fixedLzwState.freeSlots;
  uint16_t slot = fixedLzwHash(prefix, character);
  if (slots[slot].inUse == 0) {
    fillSlot(slots[slot], prefix, character);
    return;
  }
  uint16_t last = slot;
  while (slots[last].link != NO_CODE) last = slots[last].link;
  slot = (last + PROBE_DISTANCE) & (FIXED_LZW_SLOTS - 1);
  while (slots[slot].inUse != 0) slot = (slot + 1) & (FIXED_LZW_SLOTS - 1);
  fillSlot(slots[slot], prefix, character);
  slots[last].link = slot;
}

uint16_t fixedLzwFreeSlots() { return fixedLzwState.freeSlots; }

void rebuildFixedLzwTable() {
  FixedLzwEntry* slots = tableArea.fixedLzw.slots;
  for (uint16_t i = 0; i < FIXED_LZW_SLOTS; ++i) slots[i] = FixedLzwEntry{NO_CODE, NO_CODE, FREE_CHARACTER, 0};
  fixedLzwState.freeSlots = FIXED_LZW_SLOTS;
  for (uint16_t character = 0; character <= 0xFF; ++character) insertString(NO_CODE, static_cast<uint8_t>(character));
}

// Format notes:
// - Two codes take three bytes, most significant bits first: b1 b2 b3 hold
//   b1 * 16 + b2 / 16 and (b2 % 16) * 256 + b3.
// - An odd last code takes two bytes; the low half of the second is padding.
//   Data that end inside a code drop it.
static Status readCode12(uint16_t& code) {
  FixedLzwState& state = fixedLzwState;
  uint8_t first = 0;
  uint8_t second = 0;
  if (state.pendingNibble == NO_NIBBLE) {
    if (nextInputByte(first) == Status::FAILED || nextInputByte(second) == Status::FAILED) return Status::FAILED;
    state.pendingNibble = second & 0x0F;
    code = static_cast<uint16_t>(first << 4 | second >> 4);
    return Status::OK;
  }
  if (nextInputByte(second) == Status::FAILED) return Status::FAILED;
  code = static_cast<uint16_t>(state.pendingNibble << 8 | second);
  state.pendingNibble = NO_NIBBLE;
  return Status::OK;
}

// What putString gives for a chain too long to be a string.
constexpr uint16_t CHAIN_TOO_LONG = 0x100;

// Produces the string of a slot, first character first, and returns that
// character. The prefix chain is followed down onto a stack of characters
// before anything is produced; damaged data can make the chain loop, which
// gives CHAIN_TOO_LONG, and nothing produced, once MAX_STRING_DEPTH slots
// are held.
[[gnu::noinline]] static uint16_t putString(uint16_t code) {
  const FixedLzwEntry* slots = tableArea.fixedLzw.slots;
  uint8_t* stack = tableArea.fixedLzw.stack;
  uint16_t depth = 0;
  for (;;) {
    stack[depth++] = slots[code].character;
    code = slots[code].prefix;
    if (code == NO_CODE) break;
    if (depth == MAX_STRING_DEPTH) return CHAIN_TOO_LONG;
  }
  uint8_t first = stack[depth - 1];
  while (depth != 0) (void)putExpandedByte(stack[--depth]);
  return first;
}

// Format notes:
// - No header and no control code; every code is a slot number.
// - The first code yields its slot's character whether the slot is used or
//   not (a free slot yields FREE_CHARACTER), and adds no string.
// - A code naming a free slot is the string this very step defines: the
//   previous string and its own first character.
// - The output goes through putExpandedByte, which expands it for method 6
//   only; its failures are left to the member's CRC check.
static DecodeResult decodeFixed(bool expandRuns) {
  FixedLzwState& state = fixedLzwState;
  const FixedLzwEntry* slots = tableArea.fixedLzw.slots;
  resetRepeatState(expandRuns);
  state.pendingNibble = NO_NIBBLE;
  rebuildFixedLzwTable();
  uint16_t code = 0;
  if (readCode12(code) == Status::FAILED) return DecodeResult::DONE;
  state.previousCode = code;
  state.firstChar = slots[code].character;
  (void)putExpandedByte(state.firstChar);
  while (readCode12(code) == Status::OK) {
    if (slots[code].inUse != 0) {
      uint16_t first = putString(code);
      if (first == CHAIN_TOO_LONG) return DecodeResult::STACK_OVERFLOW;
      state.firstChar = static_cast<uint8_t>(first);
    } else {
      if (putString(state.previousCode) == CHAIN_TOO_LONG) return DecodeResult::STACK_OVERFLOW;
      (void)putExpandedByte(state.firstChar);
    }
    if (state.freeSlots != 0) insertString(state.previousCode, state.firstChar);
    state.previousCode = code;
  }
  return DecodeResult::DONE;
}

DecodeResult decodeFixedCrunched() { return decodeFixed(false); }
DecodeResult decodeFixedCrunchedRuns() { return decodeFixed(true); }

DecodeResult refuseFormat7() { return DecodeResult::FORMAT_7; }
