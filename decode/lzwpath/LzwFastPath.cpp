// The host build decodes methods 8 and 9 on a fast path while the stream is
// well-formed, and hands over to the general decoder (decode/LzwDecoder.h)
// at the first code where it may not be.
//
// Each dictionary entry keeps its whole string as a chain of 8-byte pieces:
// its length, its tail (its last 1 to 8 bytes, so that the string without
// them is a multiple of 8 bytes long) and a link to the entry of that
// shorter string, whose own tail is a full 8 bytes, and so on down. A
// string is written straight into the output buffer back to front: the
// tail as one 8-byte store at the last multiple of 8 inside the string
// (its bytes past the string's end are overwritten by the next string),
// then one full 8-byte store per link. A new entry is its prefix's entry
// with one byte more in the tail, or a fresh one-byte tail linked to the
// prefix when the prefix's tail was full.
//
// What a well-formed stream never does, and what sends the code over to
// the general decoder: a code above the next free code; a first code (after
// any clear codes) of 256 or more. The third, a chain walk past the chain
// guard, cannot happen without one of those: every entry the fast path makes
// is one byte longer than an entry made before it since the last clear (or
// a root), so no string is longer than the dictionary's count of entries
// plus one, well below the guard (static_asserts below).
//
// The hand-over invariant: when the fast path stops at such a code, the
// general decoder's state, its prefix and suffix tables for every code below
// the next free code, the repeat state and the output buffer are exactly
// what the general decoder would hold had it decoded the member from its
// start up to the code before; the code is put back into the group, so the
// general decoder reads it next. Output, messages and exit codes are
// therefore the general decoder's on every stream, damaged ones included.
// The output buffer is flushed only when it is full and more bytes come, as
// the general decoder does, so every write is the same.
#include "decode/lzwpath/LzwFastPath.h"

#include "decode/Decoders.h"
#include "decode/LzwDecoder.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a tail's first byte is its lowest");

bool lzwFastPathEnabled = true;

namespace {

constexpr uint8_t PIECE = 8;  // bytes of a tail, and of every store that writes a string
// The longest string the fast path makes: the entry made in slot 256 right
// after a clear extends the longest string made before it by one byte. No
// code can name that slot; the strings decoded are one byte shorter, and
// the general decoder's chain walk lets them all through.
constexpr uint16_t LONGEST_FAST_STRING = LZW_DICTIONARY_CAPACITY - ROOT_CODES + 2;
static_assert(CRUNCHED_SETTINGS.dictionarySize - ROOT_CODES + 1u <= CRUNCHED_SETTINGS.chainPassLimit * 4u);
static_assert(SQUASHED_SETTINGS.dictionarySize - ROOT_CODES + 1u <= SQUASHED_SETTINGS.chainPassLimit * 4u);

struct FastEntry {
  uint64_t tail;       // the last ((length - 1) mod 8) + 1 bytes, the first in the low byte; the bytes above are 0
  uint16_t link;       // the entry of the string without its tail, a multiple of 8 bytes long; unused up to 8 bytes
  uint16_t length;     // 1 to LONGEST_FAST_STRING
  uint8_t first;       // the string's first byte
  uint8_t last;        // its last byte
  uint8_t beforeLast;  // the byte before the last one; unused for one byte
  bool holdsMark;      // method 8: REPEAT_MARK is among its bytes
};
static_assert(sizeof(FastEntry) == 16);

FastEntry fastEntries[LZW_DICTIONARY_CAPACITY];
// A string put together for the paths that take it byte by byte: across a
// flush, and through the repeat expansion; with a piece of room behind it.
uint8_t fastScratch[LONGEST_FAST_STRING + PIECE];

inline void store8(uint8_t* target, uint64_t bytes) { __builtin_memcpy(target, &bytes, PIECE); }
inline uint64_t load8(const uint8_t* source) {
  uint64_t bytes;
  __builtin_memcpy(&bytes, source, PIECE);
  return bytes;
}

// Writes the string of entry into target[0 .. length), back to front, and up
// to 7 bytes past its end; the caller has room for (length - 1) / 8 × 8 + 8.
[[gnu::always_inline]] inline void writeString(uint8_t* target, const FastEntry& entry) {
  uint16_t offset = static_cast<uint16_t>((entry.length - 1u) & ~(PIECE - 1u));
  store8(target + offset, entry.tail);
  uint16_t link = entry.link;
  while (offset != 0) {
    offset = static_cast<uint16_t>(offset - PIECE);
    const FastEntry& piece = fastEntries[link];
    store8(target + offset, piece.tail);
    link = piece.link;
  }
}

inline uint16_t roomNeeded(uint16_t length) { return static_cast<uint16_t>(((length - 1u) & ~(PIECE - 1u)) + PIECE); }

void startFastEntries() {
  for (uint16_t c = 0; c < ROOT_CODES; ++c) {
    uint8_t byte = static_cast<uint8_t>(c);
    fastEntries[c] = FastEntry{byte, c, 1, byte, byte, 0, byte == REPEAT_MARK};
  }
}

// The group's eight codes in two 8-byte loads straight from the input
// window, when no password is set and the window holds 16 bytes (the second
// load ends at most at byte 14); else the general decoder's fetch.
[[gnu::always_inline]] inline Status fetchGroup(LzwDecoderState& state) {
  InputStream& stream = inputStream;
  const uint8_t width = state.codeWidth;
  if (password.length != 0 || stream.windowCount < 16) return fillCodeGroup(state);
  const uint8_t* bytes = stream.windowNext;
  const uint64_t mask = (1u << width) - 1u;
  // Codes 4 to 7 start at bit 4 × width: byte width / 2, bit 0 or 4.
  uint64_t low = load8(bytes);
  uint64_t high = load8(bytes + (width >> 1)) >> ((width & 1u) * 4u);
  for (uint8_t k = 0; k < 4; ++k) {
    state.groupCodes[k] = static_cast<uint16_t>((low >> (k * width)) & mask);
    state.groupCodes[k + 4] = static_cast<uint16_t>((high >> (k * width)) & mask);
  }
  stream.windowNext += width;
  stream.windowCount = static_cast<uint16_t>(stream.windowCount - width);
  state.groupCodeCount = CODES_PER_GROUP;
  state.groupCodeIndex = 0;
  return Status::OK;
}

enum class FastOutcome : uint8_t { FINISHED, HANDED_OVER };

// The fast path's own copy of what it changes per code; written back into
// the shared state before anything outside it runs.
struct FastOutput {
  uint8_t* storage;
  uint16_t count;
  uint8_t lastByte;  // method 8: RepeatState, kept here between strings
  uint8_t repeatByte;
  void save() const {
    outputBuffer.count = count;
    repeatState = RepeatState{lastByte, repeatByte};
  }
  void load() {
    count = outputBuffer.count;
    lastByte = repeatState.lastByte;
    repeatByte = repeatState.repeatByte;
  }
};

// The string of entry into the output, method 8 through the repeat
// expansion. Fails when a flush fails.
template <const LzwSettings& SETTINGS>
[[gnu::always_inline]] inline Status putFastString(FastOutput& out, const FastEntry& entry) {
  const uint16_t length = entry.length;
  const bool plain = !SETTINGS.expandRepeats || (!entry.holdsMark && out.lastByte != REPEAT_MARK);
  if (plain && static_cast<uint16_t>(outputBuffer.capacity - out.count) >= roomNeeded(length)) [[likely]] {
    writeString(out.storage + out.count, entry);
    out.count = static_cast<uint16_t>(out.count + length);
  } else {
    writeString(fastScratch, entry);
    out.save();
    Status status = plain ? putStringAcrossFlush(fastScratch, length) : putExpandedString(fastScratch, length);
    out.load();
    if (status == Status::FAILED) return Status::FAILED;
    if (!plain) return Status::OK;
  }
  if (SETTINGS.expandRepeats) {
    out.repeatByte = length > 1 ? entry.beforeLast : out.lastByte;
    out.lastByte = entry.last;
  }
  return Status::OK;
}

// The entry for slot, the string of prefix (whose entry is prefixEntry)
// followed by byte; and the general decoder's tables kept in step.
[[gnu::always_inline]] inline void addFastEntry(uint16_t slot, uint16_t prefix, const FastEntry& prefixEntry,
                                                uint8_t byte) {
  FastEntry& entry = fastEntries[slot];
  const uint16_t held = prefixEntry.length & (PIECE - 1u);  // bytes in the prefix's tail, 0 when it is full
  entry.tail = (held != 0 ? prefixEntry.tail : 0) | static_cast<uint64_t>(byte) << (8u * held);
  entry.link = held != 0 ? prefixEntry.link : prefix;
  entry.length = static_cast<uint16_t>(prefixEntry.length + 1u);
  entry.first = prefixEntry.first;
  entry.last = byte;
  entry.beforeLast = prefixEntry.last;
  entry.holdsMark = prefixEntry.holdsMark | (byte == REPEAT_MARK);
  tableArea.lzw.suffixTable[slot] = byte;
  tableArea.lzw.prefixTable[slot] = prefix;
}

// Decodes from the start of the member (after startLzw) until the data
// ends, a flush fails, or a code needs the general decoder.
template <const LzwSettings& SETTINGS>
FastOutcome runFastPath(LzwDecoderState& state, bool& firstCode) {
  startFastEntries();
  FastOutput out{outputBuffer.storage, 0, 0, 0};
  out.load();
  uint16_t code = 0;
  // The first code, after any clear codes: a root, else the general decoder.
  for (;;) {
    if (state.groupCodeIndex >= state.groupCodeCount && fetchGroup(state) == Status::FAILED) {
      return FastOutcome::FINISHED;
    }
    code = state.groupCodes[state.groupCodeIndex++];
    if (code == CLEAR_CODE) {
      startDictionary(state);
      continue;
    }
    if (code >= ROOT_CODES) {
      --state.groupCodeIndex;
      return FastOutcome::HANDED_OVER;
    }
    break;
  }
  firstCode = false;
  FastEntry previous = fastEntries[code];
  uint16_t previousCode = code;
  uint16_t nextFree = state.nextFreeCode;
  bool handOver = false;
  if (putFastString<SETTINGS>(out, previous) == Status::OK) {
    for (;;) {
      if (state.groupCodeIndex >= state.groupCodeCount && fetchGroup(state) == Status::FAILED) break;
      code = state.groupCodes[state.groupCodeIndex++];
      if (code >= nextFree || code == CLEAR_CODE) [[unlikely]] {
        if (code == CLEAR_CODE) {
          startDictionary(state);
          nextFree = state.nextFreeCode;
          continue;
        }
        if (code > nextFree) {
          --state.groupCodeIndex;
          handOver = true;
          break;
        }
      }
      // A code equal to nextFree names the entry about to be made: the
      // previous string and its own first byte.
      const uint8_t byte = code == nextFree ? previous.first : fastEntries[code].first;
      if (nextFree < SETTINGS.dictionarySize) {
        addFastEntry(nextFree, previousCode, previous, byte);
        ++nextFree;
        if (nextFree > state.maxCode) {
          ++state.codeWidth;
          state.maxCode = state.codeWidth == SETTINGS.largestWidth
                              ? SETTINGS.dictionarySize
                              : static_cast<uint16_t>((1u << state.codeWidth) - 1u);
          state.groupCodeIndex = state.groupCodeCount;
        }
      }
      previous = fastEntries[code];
      previousCode = code;
      if (putFastString<SETTINGS>(out, previous) == Status::FAILED) break;
    }
  }
  out.save();
  state.nextFreeCode = nextFree;
  state.previousCode = previousCode;
  state.firstChar = previous.first;
  return handOver ? FastOutcome::HANDED_OVER : FastOutcome::FINISHED;
}

template <const LzwSettings& SETTINGS>
Status decodeLzwFast() {
  LzwDecoderState state;
  if (startLzw<SETTINGS>(state) == Status::FAILED) return Status::OK;
  bool firstCode = true;
  if (lzwFastPathEnabled && runFastPath<SETTINGS>(state, firstCode) == FastOutcome::FINISHED) return Status::OK;
  return continueLzw<SETTINGS>(state, firstCode);
}

}  // namespace

Status decodeCrunched() { return decodeLzwFast<CRUNCHED_SETTINGS>(); }
Status decodeSquashed() { return decodeLzwFast<SQUASHED_SETTINGS>(); }
