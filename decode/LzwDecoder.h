// Methods 8 (crunched) and 9 (squashed): LZW with codes that grow from 9 bits
// to 12 or 13 bits, and clear codes. One decoder with the settings of each
// method; method 8 runs its output through the repeat expansion.
//
// This is the general decoder, which takes any stream, damaged ones too. It
// is a header because each build instantiates it in a file of its own in
// decode/lzwpath/: the DOS build runs it alone; the host build runs a fast
// path for well-formed streams first, which hands over to it (from
// continueLzw) on the first code where the stream may be damaged.
//
// Format notes:
// - Method 8 begins with one byte, the packer's largest code width; it must
//   be 12. Method 9 has no such byte.
// - Codes are packed least significant bit first in groups of codeWidth
//   bytes, eight codes to a group. When the width grows, and after a clear
//   code, the rest of the group is padding: the next code starts a new group.
// - The last group may be short; it holds as many whole codes as fit.
// - Code 256 clears the dictionary. The code right after a clear is decoded
//   as an ordinary code against the previous code from before the clear; the
//   entry it makes lands in slot 256, which no code can name, and the next
//   string gets 257. A clear in first place makes the first entry land in 256.
// - The width grows right after the entry in slot 511, 1,023, 2,047 (and 4,095
//   in method 9) is made. Once the dictionary is full no entries are made
//   until the next clear.
// - A code at or above nextFreeCode stands for the previous string followed
//   by its own first character (well-formed data sends only nextFreeCode).
#pragma once

#include <stddef.h>

#include "archive/InputStream.h"
#include "decode/Decoders.h"
#include "decode/LzwTables.h"
#include "decode/RepeatExpander.h"
#include "decode/TableArea.h"
#include "output/OutputBuffer.h"

static_assert(sizeof(LzwTables) <= sizeof(TableArea));
// The stack's top byte is the one byte of the table area beyond TABLE_AREA_SIZE.
static_assert(offsetof(LzwTables, decodeStack) + LZW_STACK_SIZE == TABLE_AREA_SIZE + 1);

constexpr uint16_t ROOT_CODES = 256;
constexpr uint8_t CODES_PER_GROUP = 8;
constexpr uint8_t LARGEST_GROUP_SIZE = 13;
// A code is read from its first byte and the two after it; the last code of
// a full 13-bit group starts in byte 11, so the bytes need one more of room.
constexpr uint8_t GROUP_READ_SIZE = LARGEST_GROUP_SIZE + 1;
constexpr uint8_t SHORT_STRING = 4;  // strings up to this long skip the stack

struct LzwSettings {
  uint8_t largestWidth;     // 12 or 13
  uint16_t dictionarySize;  // 4,096 or 8,192
  uint16_t chainPassLimit;  // passes of four characters a chain walk may make: 1,250 or 2,048
  bool expandRepeats;       // method 8: output through the repeat expansion
};

static constexpr LzwSettings CRUNCHED_SETTINGS = {12, 4096, 1250, true};
static constexpr LzwSettings SQUASHED_SETTINGS = {13, 8192, 2048, false};
static_assert(SQUASHED_SETTINGS.dictionarySize <= LZW_DICTIONARY_CAPACITY);
static_assert(SQUASHED_SETTINGS.chainPassLimit * 4u + 1u == LZW_STACK_SIZE);
static_assert(CRUNCHED_SETTINGS.chainPassLimit * 4u + 1u <= LZW_STACK_SIZE);

// One member's decoding state. It lives in the decoder's own frame, where
// the compiler can keep its fields in registers; the group's codes are split
// out when the group is fetched, so that no field is reached through a
// pointer.
struct LzwDecoderState {
  uint8_t codeWidth;      // 9 up to the method's largest width (12 or 13)
  uint16_t maxCode;       // 2^codeWidth - 1; the dictionary size at the largest width, so the width stops growing
  uint16_t nextFreeCode;  // slot of the next entry: 256 (after a clear) up to the dictionary size
  uint16_t previousCode;  // the code read before the current one, below the dictionary size
  uint16_t currentCode;   // the code as read, below the dictionary size; becomes previousCode
  uint8_t firstChar;      // first character of the string decoded last
  uint16_t groupCodes[CODES_PER_GROUP];  // the codes of the current group, each below 2^codeWidth
  uint8_t groupCodeCount;                // whole codes in the current group: 8, fewer in a short last group
  uint8_t groupCodeIndex;  // the next code to take, 0 to groupCodeCount; at the count the group is used up
};

// Damaged data, which make the decoder return INVALID_CODES: a header byte
// other than 12, or a chain walk that runs past the method's limit (a chain
// that loops, or one that reaches an entry this member never wrote, which
// loops on itself). Where it is met the decoder stops as after a failed
// flush, and its result is told by this flag, which startLzw clears.
static bool lzwCodesInvalid;

// Every prefix entry starts out pointing at itself. For the roots this lets
// the short-string walk run on past a string's first character; for the
// slots this member has not yet written it keeps every chain inside the
// tables (whatever another member or decoder left there is overwritten), and
// a damaged chain that reaches such a slot loops there until the chain guard
// ends it as invalid codes. The entries this member writes hold codes as
// read, which are below the dictionary size.
static void startTables(const LzwSettings& settings) {
  LzwTables& tables = tableArea.lzw;
  for (uint16_t c = 0; c < ROOT_CODES; ++c) tables.suffixTable[c] = static_cast<uint8_t>(c);
  for (uint16_t c = 0; c < settings.dictionarySize; ++c) tables.prefixTable[c] = c;
}

static void startDictionary(LzwDecoderState& state) {
  state.nextFreeCode = CLEAR_CODE;
  state.codeWidth = FIRST_CODE_WIDTH;
  state.maxCode = (1u << FIRST_CODE_WIDTH) - 1;
  state.groupCodeIndex = state.groupCodeCount;
}

#if defined(MELDIX_DOS8086)
// The 8086 program splits a group with a loop of its own in 8086 assembly
// (platform/dos8086/Helpers.S), the steps of the loop below with every value
// in a register: compiled, the loop kept most of them in memory and took
// about 1,900 clocks a code on the 8088.
extern "C" void meldixSplitCodes(uint16_t* codes, const uint8_t* bytes, uint16_t width, uint16_t count);
#endif

// Fetches the next group and splits it into its codes. The group's bytes
// come in one block from the input window without a password, else byte by
// byte up to the end of the member's data. Fails when no whole code follows.
// Out of line (once in eight codes), so that readCode's common step inlines
// into the decoder without the frame this one needs.
[[gnu::noinline]] static Status fillCodeGroupByCopy(LzwDecoderState& state) {
  const uint8_t width = state.codeWidth;
  uint8_t bytes[GROUP_READ_SIZE] = {};
  uint8_t taken = width;
  if (takeFromWindow(bytes, width) == Status::FAILED) {
    taken = 0;
    uint8_t byte = 0;
    while (taken < width && nextInputByte(byte) == Status::OK) bytes[taken++] = byte;
  }
  uint8_t count = static_cast<uint8_t>(8u * taken / width);
  if (count == 0) return Status::FAILED;
#if defined(MELDIX_DOS8086)
  meldixSplitCodes(state.groupCodes, bytes, width, count);
#else
  // Code k takes group bits k × width up to k × width + width - 1, where
  // group bit i is bit i mod 8 of byte i div 8. A code starts at one of the
  // first 8 bits of its first byte and has at most 13, so it lies within
  // that byte and the next two: the first two as a 16-bit word shifted down
  // by the start, the third shifted up into the rest, with no 32-bit shift,
  // which a 16-bit machine makes in a loop of two words.
  const uint16_t mask = static_cast<uint16_t>((1u << width) - 1u);
  for (uint8_t k = 0; k < count; ++k) {
    uint16_t bit = static_cast<uint16_t>(k * width);
    const uint8_t* at = bytes + (bit >> 3);
    const uint8_t start = static_cast<uint8_t>(bit & 7u);
    const uint16_t low = static_cast<uint16_t>(at[0] | static_cast<uint16_t>(at[1]) << 8);
    const uint16_t high = static_cast<uint16_t>(static_cast<uint16_t>(at[2]) << 8);
    state.groupCodes[k] = static_cast<uint16_t>((low >> start | high << (8 - start)) & mask);
  }
#endif
  state.groupCodeCount = count;
  state.groupCodeIndex = 0;
  return Status::OK;
}

#if defined(MELDIX_DOS8086)
// The 8086 program splits a whole group straight out of the input window
// when the window holds one byte more than the group (the split reads the
// byte behind a code's last one, and masks it off): no copy, no division,
// and a frame of its own that saves no register. Anything else takes the
// copy above.
[[gnu::noinline]] static Status fillCodeGroup(LzwDecoderState& state) {
  InputStream& stream = inputStream;
  const uint8_t width = state.codeWidth;
  if (password.length != 0 || stream.windowCount <= width) return fillCodeGroupByCopy(state);
  meldixSplitCodes(state.groupCodes, stream.windowNext, width, CODES_PER_GROUP);
  stream.windowNext += width;
  stream.windowCount = static_cast<uint16_t>(stream.windowCount - width);
  state.groupCodeCount = CODES_PER_GROUP;
  state.groupCodeIndex = 0;
  return Status::OK;
}
#else
static inline Status fillCodeGroup(LzwDecoderState& state) { return fillCodeGroupByCopy(state); }
#endif

[[gnu::always_inline]] static inline Status readCode(LzwDecoderState& state, uint16_t& code) {
  if (state.groupCodeIndex >= state.groupCodeCount && fillCodeGroup(state) == Status::FAILED) return Status::FAILED;
  code = state.groupCodes[state.groupCodeIndex++];
  return Status::OK;
}

// SIZE bytes in one move: all loads before any store, which the compiler
// turns into one load and one store.
template <uint8_t SIZE>
static inline void moveBlock(FarByte* target, const uint8_t* source) {
  uint8_t block[SIZE];
  for (uint8_t i = 0; i < SIZE; ++i) block[i] = source[i];
  for (uint8_t i = 0; i < SIZE; ++i) target[i] = block[i];
}

// Copies a string of 1 to 8,193 bytes in overlapping moves of 8 or 4 bytes
// (three byte moves below 4 bytes), with no loop for the short ones whose
// end the processor would have to guess. Writes exactly length bytes and
// reads nothing outside the string.
[[gnu::always_inline]] static inline void copyString(FarByte* target, const uint8_t* source, uint16_t length) {
  if constexpr (FAR_COPY_IN_ONE_MOVE) {
    copyToFar(target, source, length);
  } else if (length >= 8) {
    for (uint16_t i = 0; i + 8 < length; i = static_cast<uint16_t>(i + 8)) moveBlock<8>(target + i, source + i);
    moveBlock<8>(target + length - 8, source + length - 8);
  } else if (length >= 4) {
    moveBlock<4>(target, source);
    moveBlock<4>(target + length - 4, source + length - 4);
  } else {
    target[0] = source[0];
    target[length >> 1] = source[length >> 1];
    target[length - 1] = source[length - 1];
  }
}

// The part of a string that does not fit goes in after a flush, as
// putOutputByte would store it: a full buffer is flushed only when the next
// byte comes.
[[gnu::noinline]] static Status putStringAcrossFlush(const uint8_t* string, uint16_t length) {
  OutputBuffer& out = outputBuffer;
  for (;;) {
    uint16_t room = static_cast<uint16_t>(out.capacity - out.count);
    uint16_t part = length < room ? length : room;
    if (part != 0) copyString(out.storage + out.count, string, part);
    out.count = static_cast<uint16_t>(out.count + part);
    length = static_cast<uint16_t>(length - part);
    if (length == 0) return Status::OK;
    string += part;
    if (flushOutput() == Status::FAILED) return Status::FAILED;
  }
}

// A string straight into the output buffer at its write position.
static inline Status putString(const uint8_t* string, uint16_t length) {
  OutputBuffer& out = outputBuffer;
  uint16_t count = out.count;
  if (length > out.capacity - count) return putStringAcrossFlush(string, length);
  // The count first: nothing then lives across the copy, which on the 8086
  // takes the registers it needs.
  out.count = static_cast<uint16_t>(count + length);
  copyString(out.storage + count, string, length);
  return Status::OK;
}

// The 8086 program takes each string's common step (putDecoded) inline in
// the decoder's loop and method 8's repeat expansion out of line: there a
// call for every string saves and restores five registers in memory, which
// costs more than the bytes. The 386 program keeps the compiler's choice,
// 32 bytes smaller.
#if defined(MELDIX_DOS8086)
#define LZW_8086_INLINE [[gnu::always_inline]]
#define LZW_8086_OUT_OF_LINE [[gnu::noinline]]
#else
#define LZW_8086_INLINE
#define LZW_8086_OUT_OF_LINE
#endif

// Method 8: the string through the repeat expansion, byte by byte by the
// steps of putExpandedByte on the same RepeatState; a mark and its count
// may come from different strings.
LZW_8086_OUT_OF_LINE static Status putExpandedString(const uint8_t* string, uint16_t length) {
  OutputBuffer& out = outputBuffer;
  RepeatState& repeat = repeatState;
  for (uint16_t i = 0; i < length; ++i) {
    uint8_t byte = string[i];
    if (repeat.lastByte == REPEAT_MARK) {
      repeat.lastByte = 0;
      if (byte != 0) {
        if (putRepeatedBytes(repeat.repeatByte, static_cast<uint16_t>(byte - 1)) == Status::FAILED) {
          return Status::FAILED;
        }
        continue;
      }
      byte = REPEAT_MARK;  // an escaped mark; repeatByte stays
    } else {
      repeat.repeatByte = repeat.lastByte;
      repeat.lastByte = byte;
      if (byte == REPEAT_MARK) continue;
    }
    if (out.count == out.capacity && flushOutput() == Status::FAILED) return Status::FAILED;
    out.storage[out.count++] = byte;
  }
  return Status::OK;
}

// Method 8: a string without a repeat mark, when no count is awaited,
// expands to itself and leaves the state as putExpandedByte would: the last
// byte, and the one before it (or the last byte before the string).
static inline bool expandsToItself(const LzwSettings& settings, bool markSeen) {
  return !settings.expandRepeats || (!markSeen && repeatState.lastByte != REPEAT_MARK);
}

static inline void noteUnexpanded(const LzwSettings& settings, uint8_t beforeLast, uint8_t last, uint16_t length) {
  if (!settings.expandRepeats) return;
  repeatState.repeatByte = length > 1 ? beforeLast : repeatState.lastByte;
  repeatState.lastByte = last;
}

// The settings are a template argument, as in every function of the decoder
// that is not inlined, so that the 386 build passes all its arguments in
// registers.
template <const LzwSettings& SETTINGS>
LZW_8086_INLINE static inline Status putDecoded(const uint8_t* string, uint16_t length, bool markSeen) {
  if (!expandsToItself(SETTINGS, markSeen)) return putExpandedString(string, length);
  noteUnexpanded(SETTINGS, length > 1 ? string[length - 2] : 0, string[length - 1], length);
  return putString(string, length);
}

static inline void noteMark(const LzwSettings& settings, uint8_t byte, bool& markSeen) {
  if (settings.expandRepeats) markSeen |= byte == REPEAT_MARK;
}

// One character onto decodeStack.
static inline void push(const LzwSettings& settings, uint8_t*& top, uint8_t byte, bool& markSeen) {
  *--top = byte;
  noteMark(settings, byte, markSeen);
}

// What a chain walk found: the string, with or without a repeat mark, or a
// chain longer than the method allows.
enum class ChainWalk : uint8_t { PLAIN, MARKED, TOO_LONG };

// Pushes the string of code onto decodeStack below top, leaving top at its
// first byte, and says whether it holds a repeat mark. A chain longer than
// the method allows leaves top where it was. Both methods share the walk: it
// takes the method's limit, and method 9 ignores the marks.
#if defined(MELDIX_DOS8086)
// The 8086 program walks with a loop of its own in 8086 assembly
// (platform/dos8086/Helpers.S), the steps below with the code, the stack
// position and both tables in registers (about 100 clocks a character on the
// 8088 against about 175 compiled, 300 with the marks), and only method 8
// looks for a mark, in the string once it stands (one REPNE SCASB).
extern "C" uint8_t* meldixWalkChain(uint16_t chainPassLimit, const LzwTables* tables, uint16_t code, uint8_t* top);
extern "C" bool meldixHoldsByte(uint16_t length, uint16_t byte, const uint8_t* bytes);

static inline ChainWalk walkChain(const LzwSettings& settings, uint16_t code, uint8_t*& top) {
  uint8_t* at = meldixWalkChain(settings.chainPassLimit, &tableArea.lzw, code, top);
  if (at == nullptr) return ChainWalk::TOO_LONG;
  bool markSeen = settings.expandRepeats && meldixHoldsByte(static_cast<uint16_t>(top - at), REPEAT_MARK, at);
  top = at;
  return markSeen ? ChainWalk::MARKED : ChainWalk::PLAIN;
}
#else
static ChainWalk walkChain(const LzwSettings& settings, uint16_t code, uint8_t*& top) {
  const LzwTables& tables = tableArea.lzw;
  const uint16_t chainPassLimit = settings.chainPassLimit;
  uint8_t* at = top;
  bool markSeen = false;
  uint16_t chainPasses = 0;  // passes of four characters, up to the limit
  for (;;) {
    *--at = tables.suffixTable[code];
    markSeen |= *at == REPEAT_MARK;
    if (code < ROOT_CODES) break;
    code = tables.prefixTable[code];
    *--at = tables.suffixTable[code];
    markSeen |= *at == REPEAT_MARK;
    if (code < ROOT_CODES) break;
    code = tables.prefixTable[code];
    *--at = tables.suffixTable[code];
    markSeen |= *at == REPEAT_MARK;
    if (code < ROOT_CODES) break;
    code = tables.prefixTable[code];
    *--at = tables.suffixTable[code];
    markSeen |= *at == REPEAT_MARK;
    if (code < ROOT_CODES) break;
    code = tables.prefixTable[code];
    if (++chainPasses == chainPassLimit) return ChainWalk::TOO_LONG;
  }
  top = at;
  return markSeen ? ChainWalk::MARKED : ChainWalk::PLAIN;
}
#endif

// The string of the current code by way of decodeStack: any length, a code
// not yet in the dictionary, and a buffer about to fill. Fails when a flush
// fails, and for an invalid chain, which it puts nothing of.
template <const LzwSettings& SETTINGS>
[[gnu::always_inline]] static inline Status putStackedString(LzwDecoderState& state, uint16_t code) {
  uint8_t* const stackTop = tableArea.lzw.decodeStack + LZW_STACK_SIZE;
  uint8_t* top = stackTop;
  bool markSeen = false;
  if (code >= state.nextFreeCode) {
    push(SETTINGS, top, state.firstChar, markSeen);
    code = state.previousCode;
  }
  ChainWalk walk = walkChain(SETTINGS, code, top);
  if (walk == ChainWalk::TOO_LONG) {
    lzwCodesInvalid = true;
    return Status::FAILED;
  }
  markSeen |= walk == ChainWalk::MARKED;
  state.firstChar = *top;
  return putDecoded<SETTINGS>(top, static_cast<uint16_t>(stackTop - top), markSeen);
}

static inline void gather(const LzwSettings& settings, const LzwTables& tables, uint16_t& code, uint32_t& word,
                          uint8_t& length, bool& markSeen) {
  length = static_cast<uint8_t>(length + (code >= ROOT_CODES));
  code = tables.prefixTable[code];
  uint8_t byte = tables.suffixTable[code];
  word = word << 8 | byte;
  noteMark(settings, byte, markSeen);
}

// Strings of up to four characters, most strings, skip the stack: the walk
// takes a fixed three steps and gathers the characters in one word, with no
// branch on the string's length, which costs more than the steps. Past a
// string's first character the walk stays on it, since a root's prefix
// entry is the root itself. The characters come in last first, so once the
// word is shifted down past the steps spent on the first character it holds
// the string in order, which goes into the buffer as one four-byte store;
// count grows by the length only. Outputs nothing and returns false for a
// longer string, with fewer than four bytes free in the buffer, and for a
// method-8 string that needs the expansion.
[[gnu::always_inline]] static inline bool putShortString(LzwDecoderState& state, const LzwSettings& settings,
                                                         uint16_t code) {
  const LzwTables& tables = tableArea.lzw;
  OutputBuffer& out = outputBuffer;
  if (out.capacity - out.count < SHORT_STRING) return false;
  uint32_t word = tables.suffixTable[code];
  uint8_t length = 1;
  bool markSeen = false;
  noteMark(settings, static_cast<uint8_t>(word), markSeen);
  gather(settings, tables, code, word, length, markSeen);
  gather(settings, tables, code, word, length, markSeen);
  gather(settings, tables, code, word, length, markSeen);
  if (code >= ROOT_CODES || !expandsToItself(settings, markSeen)) return false;
  word >>= 8 * (SHORT_STRING - length);
  FarByte* target = out.storage + out.count;
  target[0] = static_cast<uint8_t>(word);
  target[1] = static_cast<uint8_t>(word >> 8);
  target[2] = static_cast<uint8_t>(word >> 16);
  target[3] = static_cast<uint8_t>(word >> 24);
  // The last byte and the one before it, taken from the word.
  noteUnexpanded(settings, static_cast<uint8_t>((word << 8) >> (8 * length - 8)),
                 static_cast<uint8_t>(word >> (8 * length - 8)), length);
  out.count = static_cast<uint16_t>(out.count + length);
  state.firstChar = static_cast<uint8_t>(word);
  return true;
}

// Where a string goes into far memory in one move (the 8086 program: one
// REP MOVSB), the walk onto decodeStack and that move cost less for short
// strings too than gathering them in a 32-bit word, which a 16-bit machine
// holds in two registers and shifts by a helper: on the 8088 about 900
// clocks against 1,900 for a string of three.
constexpr bool SHORT_STRINGS_IN_ONE_WORD = !FAR_COPY_IN_ONE_MOVE;

static inline void addEntry(LzwDecoderState& state, const LzwSettings& settings) {
  LzwTables& tables = tableArea.lzw;
  if (state.nextFreeCode >= settings.dictionarySize) return;
  uint16_t slot = state.nextFreeCode++;
  if (state.nextFreeCode > state.maxCode) {
    ++state.codeWidth;
    state.maxCode = state.codeWidth == settings.largestWidth ? settings.dictionarySize
                                                             : static_cast<uint16_t>((1u << state.codeWidth) - 1u);
    state.groupCodeIndex = state.groupCodeCount;
  }
  tables.suffixTable[slot] = state.firstChar;
  tables.prefixTable[slot] = state.previousCode;
}

// The decoder's result once it has stopped.
static inline DecodeResult lzwResult() { return lzwCodesInvalid ? DecodeResult::INVALID_CODES : DecodeResult::DONE; }

// The decoder after the start of a member: reads codes until the member's
// data ends, a flush fails or a chain is invalid, from the state that
// startLzw set up or that the host's fast path handed over. firstCode: no
// code other than clear codes has been read yet.
template <const LzwSettings& SETTINGS>
[[gnu::always_inline]] static inline DecodeResult continueLzw(LzwDecoderState& state, bool firstCode) {
  uint16_t code = 0;
  while (readCode(state, code) == Status::OK) {
    if (code == CLEAR_CODE) {
      startDictionary(state);
      continue;
    }
    if (firstCode) {
      // The first code, after any clear codes, stands for one character
      // whatever its value, and makes no entry.
      firstCode = false;
      uint8_t character = static_cast<uint8_t>(code);
      state.previousCode = code;
      state.firstChar = character;
      if (putDecoded<SETTINGS>(&character, 1, character == REPEAT_MARK) == Status::FAILED) break;
      continue;
    }
    state.currentCode = code;
    if (code >= state.nextFreeCode || !SHORT_STRINGS_IN_ONE_WORD || !putShortString(state, SETTINGS, code)) {
      if (putStackedString<SETTINGS>(state, code) == Status::FAILED) break;
    }
    addEntry(state, SETTINGS);
    state.previousCode = state.currentCode;
  }
  return lzwResult();
}

// The start of a member: method 8's header byte and repeat state, the
// tables and the dictionary. Fails when the member is empty (nothing is
// output) and on a wrong header byte, which sets lzwCodesInvalid.
template <const LzwSettings& SETTINGS>
[[gnu::always_inline]] static inline Status startLzw(LzwDecoderState& state) {
  lzwCodesInvalid = false;
  if (SETTINGS.expandRepeats) {
    uint8_t width = 0;
    if (nextInputByte(width) == Status::FAILED) return Status::FAILED;
    lzwCodesInvalid = width != CRUNCHED_HEADER_WIDTH;
    if (lzwCodesInvalid) return Status::FAILED;
    resetRepeatState(true);
  }
  startTables(SETTINGS);
  state.groupCodeCount = 0;
  startDictionary(state);
  state.nextFreeCode = FIRST_STRING_CODE;
  state.firstChar = 0;
  state.previousCode = 0;
  return Status::OK;
}

// The general decoder alone, compiled once for each method, so that the
// settings are constants in it.
template <const LzwSettings& SETTINGS>
static DecodeResult decodeLzw() {
  LzwDecoderState state;
  if (startLzw<SETTINGS>(state) == Status::FAILED) return lzwResult();
  return continueLzw<SETTINGS>(state, true);
}
