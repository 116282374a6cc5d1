// Method 4 (squeezed): a Huffman decode tree, then a bit stream of codes
// whose symbols carry run-length escapes of their own.
#include "archive/InputStream.h"
#include "decode/Decoders.h"
#include "decode/SqueezedTables.h"
#include "decode/TableArea.h"
#include "output/OutputBuffer.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"

struct SqueezedState {
  uint16_t nodeCount;  // N as read: 0 to MAX_DECODE_NODES
  uint16_t bitBuffer;  // bits not yet served, the next one in bit 0
  uint8_t bitCount;    // bits left in bitBuffer: 0 to 16
  uint8_t previous;    // the byte a run repeats: 0x00 at the start, then the last literal
};

static SqueezedState squeezedState;

// What decodeSymbol gives instead of a byte value.
constexpr uint16_t END_SYMBOL = 0x100;  // END_OF_DATA
constexpr uint16_t NO_SYMBOL = 0x101;   // a broken tree, or the stream used up

static uint16_t readWord() {
  uint8_t low = 0;
  uint8_t high = 0;
  (void)nextInputByte(low);  // past the end the byte reads as 0
  (void)nextInputByte(high);
  return static_cast<uint16_t>(low | high << 8);
}

// Format notes:
// - Bits come from each byte least significant first; bytes are fetched in
//   pairs, the first as the low half of the buffer.
// - The stream's last byte may be odd. When only one byte of a pair is left
//   it alone is served, 8 bits; when none is left the stream has ended.
static Status fetchBits() {
  SqueezedState& state = squeezedState;
  uint8_t low = 0;
  uint8_t high = 0;
  if (nextInputByte(low) == Status::FAILED) return Status::FAILED;
  state.bitCount = nextInputByte(high) == Status::OK ? 16 : 8;
  state.bitBuffer = static_cast<uint16_t>(low | high << 8);
  return Status::OK;
}

// Walks the tree from the root, one bit a step, to a leaf.
// - Nothing about the tree is checked in advance. A walk stops at a child
//   outside the N nodes read or below END_OF_DATA, and after N steps without
//   a leaf: it has then met some node twice, so the tree holds a cycle.
// - With N = 0 there is no tree at all, and so no symbol.
static uint16_t decodeSymbol() {
  SqueezedState& state = squeezedState;
  const DecodeNode* nodes = tableArea.squeezed.nodes;
  uint16_t node = 0;
  for (uint16_t steps = state.nodeCount; steps != 0; --steps) {
    if (state.bitCount == 0 && fetchBits() == Status::FAILED) return NO_SYMBOL;
    int16_t child = nodes[node].child[state.bitBuffer & 1];
    state.bitBuffer = static_cast<uint16_t>(state.bitBuffer >> 1);
    --state.bitCount;
    if (child >= 0) {
      if (static_cast<uint16_t>(child) >= state.nodeCount) return NO_SYMBOL;
      node = static_cast<uint16_t>(child);
      continue;
    }
    if (child >= LAST_LEAF) return static_cast<uint16_t>(FIRST_LEAF - child);
    return child == END_OF_DATA ? END_SYMBOL : NO_SYMBOL;
  }
  return NO_SYMBOL;
}

// Stores one byte; a buffer that has just become full is written at once, so
// that a member ending exactly at the capacity leaves nothing to flush.
static inline void putByte(OutputBuffer& out, uint8_t byte) {
  out.storage[out.count++] = byte;
  if (out.count == out.capacity && flushOutput() == Status::FAILED) failWrite('4');
}

// Format notes:
// - N above MAX_DECODE_NODES ends the run; nodes are read whatever N is, a
//   child value being two bytes, low byte first.
// - REPEAT_MARK n: n = 0 is one REPEAT_MARK, which then counts as the
//   previous byte; n >= 1 repeats the previous byte n - 1 more times and
//   leaves it as it was. Unlike methods 3, 6 and 8, neither an escape nor a
//   run resets the previous byte to 0x00.
// - The member ends at END_OF_DATA; a mark whose count is missing is dropped.
//   A broken tree or a stream used up before END_OF_DATA ends it as well,
//   without a message of its own (FAILED): the CRC check reports the member.
Status decodeSqueezed() {
  SqueezedState& state = squeezedState;
  OutputBuffer& out = outputBuffer;
  state = SqueezedState{readWord(), 0, 0, 0};
  if (state.nodeCount > MAX_DECODE_NODES) failRun(MSG_INVALID_TREE_COUNT);
  DecodeNode* nodes = tableArea.squeezed.nodes;
  for (uint16_t i = 0; i < state.nodeCount; ++i) {
    nodes[i].child[0] = static_cast<int16_t>(readWord());
    nodes[i].child[1] = static_cast<int16_t>(readWord());
  }
  for (;;) {
    uint16_t symbol = decodeSymbol();
    if (symbol > 0xFF) return symbol == END_SYMBOL ? Status::OK : Status::FAILED;
    if (symbol != REPEAT_MARK) {
      state.previous = static_cast<uint8_t>(symbol);
      putByte(out, state.previous);
      continue;
    }
    uint16_t count = decodeSymbol();
    if (count > 0xFF) return count == END_SYMBOL ? Status::OK : Status::FAILED;
    if (count == 0) {
      state.previous = REPEAT_MARK;
      putByte(out, REPEAT_MARK);
      continue;
    }
    for (--count; count != 0; --count) putByte(out, state.previous);
  }
}
