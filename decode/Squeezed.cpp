// Method 4 (squeezed): a Huffman decode tree, then a bit stream of codes
// whose symbols carry run-length escapes of their own.
#include <stddef.h>

#include "archive/InputStream.h"
#include "decode/Decoders.h"
#include "decode/SqueezedTables.h"
#include "decode/TableArea.h"
#include "output/OutputBuffer.h"
#include "runbase/LittleEndian.h"

struct SqueezedState {
  uint16_t nodeCount;  // N as read: 0 to MAX_DECODE_NODES
  uint32_t bitBuffer;  // bits not yet served, the next one in bit 0; none above bitCount
  uint8_t bitCount;    // bits left in bitBuffer: 0 to FIRST_STEP_BITS + 15
  uint8_t previous;    // the byte a run repeats: 0x00 at the start, then the last literal
};

static SqueezedState squeezedState;

// What decodeSymbol gives instead of a byte value.
constexpr uint16_t END_SYMBOL = 0x100;  // END_OF_DATA
constexpr uint16_t NO_SYMBOL = 0x101;   // a broken tree, or the stream used up

// The leaves read as FIRST_LEAF - child: the bytes, and END_OF_DATA next to them.
static_assert(FIRST_LEAF - LAST_LEAF == 0xFF && FIRST_LEAF - END_OF_DATA == END_SYMBOL);

static uint16_t readWord() {
  uint8_t pair[2];
  (void)nextInputByte(pair[0]);  // past the end the byte reads as 0
  (void)nextInputByte(pair[1]);
  return wordOf(pair[0], pair[1]);
}

// Format notes:
// - Bits come from each byte least significant first; bytes are fetched in
//   pairs, the first as the low half of the pair, the pair above the bits
//   not yet served.
// - The stream's last byte may be odd. When only one byte of a pair is left
//   it alone is served, 8 bits; when none is left the stream has ended.
static Status fetchBits() {
  SqueezedState& state = squeezedState;
  uint8_t pair[2];
  if (nextInputByte(pair[0]) == Status::FAILED) return Status::FAILED;
  uint8_t count = nextInputByte(pair[1]) == Status::OK ? 16 : 8;
  state.bitBuffer |= static_cast<uint32_t>(wordOf(pair[0], pair[1])) << state.bitCount;
  state.bitCount = static_cast<uint8_t>(state.bitCount + count);
  return Status::OK;
}

// Walks the tree from the root, one bit a step, to a leaf.
// - Nothing about the tree is checked in advance. A walk stops at a child
//   outside the N nodes read or below END_OF_DATA, and after N steps without
//   a leaf: it has then met some node twice, so the tree holds a cycle.
// - With N = 0 there is no tree at all, and so no symbol.
static uint16_t walkTree(uint16_t steps) {
  SqueezedState& state = squeezedState;
  const DecodeNode* nodes = tableArea.squeezed.nodes;
  uint16_t node = 0;
  for (; steps != 0; --steps) {
    if (state.bitCount == 0 && fetchBits() == Status::FAILED) return NO_SYMBOL;
    int16_t child = nodes[node].child[state.bitBuffer & 1];
    state.bitBuffer >>= 1;
    --state.bitCount;
    if (child >= 0) {
      if (static_cast<uint16_t>(child) >= state.nodeCount) return NO_SYMBOL;
      node = static_cast<uint16_t>(child);
      continue;
    }
    return child >= END_OF_DATA ? static_cast<uint16_t>(FIRST_LEAF - child) : NO_SYMBOL;
  }
  return NO_SYMBOL;
}

// Each entry is walkTree's own walk on the entry's bits, for at most
// FIRST_STEP_BITS steps and at most N, so that it never fetches. Only a walk
// that ends in a byte is kept; longer codes, END_OF_DATA and broken trees are
// left to walkTree on the stream.
static void buildFirstSteps() {
  SqueezedState& state = squeezedState;
  SqueezedTables& tables = tableArea.squeezed;
  uint16_t steps = state.nodeCount < FIRST_STEP_BITS ? state.nodeCount : FIRST_STEP_BITS;
  for (uint16_t bits = 0; bits < (1u << FIRST_STEP_BITS); ++bits) {
    state.bitBuffer = bits;
    state.bitCount = FIRST_STEP_BITS;
    uint16_t symbol = walkTree(steps);
    tables.firstStepBytes[bits] = static_cast<uint8_t>(symbol);
    tables.firstStepLengths[bits] =
        symbol <= 0xFF ? static_cast<uint8_t>(FIRST_STEP_BITS - state.bitCount) : FIRST_STEP_WALK;
  }
  state.bitBuffer = 0;
  state.bitCount = 0;
}

// One symbol: a code of up to FIRST_STEP_BITS bits from the table, a longer
// one by walkTree. What is read, and when, stays as if the walk went bit by
// bit:
// - Pairs are fetched ahead only when the input window holds both bytes
//   already, so that every refill, and every failed read at the end of the
//   data, comes at the bit where the walk itself fetches.
// - An entry that uses more bits than are fetched (near a refill or the end
//   of the data) is not taken: walkTree then goes bit by bit.
#if defined(MELDIX_DOS8086)
// The 8086 program takes the table step with a routine of its own in 8086
// assembly (platform/dos8086/Helpers.S), which reads the bit buffer and its
// count where these offsets put them and returns the byte, or above 0xFF
// where the entry's bits are more than are fetched: compiled, the step and
// its 32-bit shift by a helper took about 1,000 clocks a byte on the 8088.
extern "C" uint16_t meldixTakeFirstStep(SqueezedState* state, const uint8_t* bytes, const uint8_t* lengths,
                                        uint16_t mask);
static_assert(offsetof(SqueezedState, bitBuffer) == 2 && offsetof(SqueezedState, bitCount) == 6);
#endif

static uint16_t decodeSymbol() {
  SqueezedState& state = squeezedState;
  if (state.bitCount < FIRST_STEP_BITS && inputStream.windowCount >= 2) (void)fetchBits();
  const SqueezedTables& tables = tableArea.squeezed;
#if defined(MELDIX_DOS8086)
  uint16_t symbol =
      meldixTakeFirstStep(&state, tables.firstStepBytes, tables.firstStepLengths, (1u << FIRST_STEP_BITS) - 1);
  return symbol <= 0xFF ? symbol : walkTree(state.nodeCount);
#else
  uint16_t bits = static_cast<uint16_t>(state.bitBuffer & ((1u << FIRST_STEP_BITS) - 1));
  uint8_t used = tables.firstStepLengths[bits];
  if (used > state.bitCount) return walkTree(state.nodeCount);
  state.bitBuffer >>= used;
  state.bitCount = static_cast<uint8_t>(state.bitCount - used);
  return tables.firstStepBytes[bits];
#endif
}

// Stores one byte; a buffer that has just become full is written at once, so
// that a member ending exactly at the capacity leaves nothing to flush.
static inline Status putByte(OutputBuffer& out, uint8_t byte) {
  uint16_t count = out.count;  // in a local: as far as the compiler knows, the store may reach the fields
  out.storage[count++] = byte;
  out.count = count;
  if (count == out.capacity) return flushOutput();
  return Status::OK;
}

// Format notes:
// - N above MAX_DECODE_NODES is BAD_TREE_COUNT; nodes are read whatever N is, a
//   child value being two bytes, low byte first.
// - REPEAT_MARK n: n = 0 is one REPEAT_MARK, which then counts as the
//   previous byte; n >= 1 repeats the previous byte n - 1 more times and
//   leaves it as it was. Unlike methods 3, 6 and 8, neither an escape nor a
//   run resets the previous byte to 0x00.
// - The member ends at END_OF_DATA; a mark whose count is missing is dropped.
//   A broken tree or a stream used up before END_OF_DATA ends it as well,
//   without a message of its own: the CRC check reports the member.
DecodeResult decodeSqueezed() {
  SqueezedState& state = squeezedState;
  OutputBuffer& out = outputBuffer;
  const uint16_t nodeCount = readWord();
  if (nodeCount > MAX_DECODE_NODES) return DecodeResult::BAD_TREE_COUNT;
  state.nodeCount = nodeCount;
  DecodeNode* nodes = tableArea.squeezed.nodes;
  for (uint16_t i = 0; i < nodeCount; ++i) {
    nodes[i].child[0] = static_cast<int16_t>(readWord());
    nodes[i].child[1] = static_cast<int16_t>(readWord());
  }
  buildFirstSteps();
  state.previous = 0;
  bool counting = false;  // the symbol is the count of a REPEAT_MARK
  for (;;) {
    uint16_t symbol = decodeSymbol();
    if (symbol > 0xFF) return DecodeResult::DONE;
    if (!counting) {
      counting = symbol == REPEAT_MARK;
      if (counting) continue;
      state.previous = static_cast<uint8_t>(symbol);
      if (putByte(out, state.previous) == Status::FAILED) return DecodeResult::WRITE_FAILED_4;
      continue;
    }
    counting = false;
    if (symbol == 0) {
      state.previous = REPEAT_MARK;
      if (putByte(out, REPEAT_MARK) == Status::FAILED) return DecodeResult::WRITE_FAILED_4;
      continue;
    }
    for (--symbol; symbol != 0; --symbol) {
      if (putByte(out, state.previous) == Status::FAILED) return DecodeResult::WRITE_FAILED_4;
    }
  }
}
