// The host build decodes methods 8 and 9 on a fast path while the stream is
// well-formed, and hands over to the general decoder (decode/LzwDecoder.h)
// at the first code where it may not be.
//
// Each dictionary entry keeps its whole string as a chain of 8-byte pieces:
// its length, its tail (its last 1 to 8 bytes, so that the string without
// them is a multiple of 8 bytes long) and a link to the entry of that
// shorter string, whose own tail is a full 8 bytes, and so on down; beside
// it, the string's first 8 bytes (its front). A string is written straight
// into the output buffer: its front at its start, the tail as one 8-byte
// store at the last multiple of 8 inside the string (its bytes past the
// string's end are overwritten by the next string), then, for a string of
// more than 16 bytes, one full 8-byte store per link down to the second
// piece. Up to 16 bytes, the most of the longer strings, no load waits for
// another. A new entry is its prefix's entry with one byte more in the
// tail, or a fresh one-byte tail linked to the prefix when the prefix's tail
// was full; its front is its prefix's, or its tail while it is no longer
// than 8 bytes.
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
// general decoder reads it next. (Two things aside, which nothing reads
// before they are set again: the repeat state's repeatByte, which the fast
// path leaves as the expansion last set it; it is read only for the count
// behind a mark, and that mark sets it; and the tables' slot 256, which no
// code names.) The tables are filled from the fast path's entries at the
// hand-over, not while it runs. Output, messages and exit codes are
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

// An entry in two words, so that a new entry is built from its prefix's in
// registers: the tail, and the rest packed into info.
struct FastEntry {
  uint64_t tail;  // the last ((length - 1) mod 8) + 1 bytes, the first in the low byte; the bytes above are 0
  uint64_t info;  // the fields below
};
static_assert(sizeof(FastEntry) == 16);
// info, bits 0 to 15: the entry of the string without its tail, which is a
// multiple of 8 bytes long (for strings of up to 8 bytes: a root's code).
constexpr uint64_t LINK_MASK = 0xFFFF;
constexpr unsigned LENGTH_SHIFT = 16;  // bits 16 to 31: the length, 1 to LONGEST_FAST_STRING
// Bit 32, right above the length, so that method 8 sees a string that needs
// the expansion as one too long for any buffer: REPEAT_MARK is among the
// bytes. Method 9's entries leave it, and the last byte, unset past the roots.
constexpr unsigned MARK_SHIFT = 32;
// Bits 33 to 45: the code of the string without its last byte, the general
// decoder's prefix entry (a root's own code, as startTables has it).
constexpr unsigned PREFIX_SHIFT = 33;
constexpr unsigned FIRST_SHIFT = 48;  // bits 48 to 55: the first byte
constexpr unsigned LAST_SHIFT = 56;   // bits 56 to 63: the last byte, for method 8's repeat state
constexpr uint64_t LENGTH_MASK = uint64_t{0xFFFF} << LENGTH_SHIFT;
constexpr uint64_t FIRST_AND_MARK = uint64_t{0xFF} << FIRST_SHIFT | uint64_t{1} << MARK_SHIFT;
static_assert(LONGEST_FAST_STRING <= 0xFFFF && LZW_DICTIONARY_CAPACITY <= 1u << (FIRST_SHIFT - PREFIX_SHIFT));

inline uint16_t linkOf(uint64_t info) { return static_cast<uint16_t>(info & LINK_MASK); }
inline uint16_t lengthOf(uint64_t info) { return static_cast<uint16_t>(info >> LENGTH_SHIFT); }
inline uint16_t prefixOf(uint64_t info) { return static_cast<uint16_t>(info >> PREFIX_SHIFT & 0x1FFF); }
inline uint8_t firstOf(uint64_t info) { return static_cast<uint8_t>(info >> FIRST_SHIFT); }
inline uint8_t lastOf(uint64_t info) { return static_cast<uint8_t>(info >> LAST_SHIFT); }
inline bool holdsMark(uint64_t info) { return (info >> MARK_SHIFT & 1u) != 0; }

// The room a string takes in the output buffer, up to 7 bytes past its end;
// for method 8, a string with a repeat mark takes more than any buffer has.
template <const LzwSettings& SETTINGS>
inline uint32_t roomNeeded(uint64_t info) {
  const uint32_t length = static_cast<uint32_t>(info >> LENGTH_SHIFT) & (SETTINGS.expandRepeats ? 0x1FFFFu : 0xFFFFu);
  return ((length - 1u) & ~uint32_t{PIECE - 1u}) + PIECE;
}

FastEntry fastEntries[LZW_DICTIONARY_CAPACITY];
// Each entry's first 8 bytes (for a string of up to 8 bytes, its tail), so
// that a string of up to 16 bytes is written with no load that waits for
// another: its front and its tail, both read with its entry.
uint64_t fastFronts[LZW_DICTIONARY_CAPACITY];
// A string put together for the paths that take it byte by byte: across a
// flush, and through the repeat expansion; with a piece of room behind it.
uint8_t fastScratch[LONGEST_FAST_STRING + PIECE];

inline void store8(uint8_t* target, uint64_t bytes) { __builtin_memcpy(target, &bytes, PIECE); }
inline uint64_t load8(const uint8_t* source) {
  uint64_t bytes;
  __builtin_memcpy(&bytes, source, PIECE);
  return bytes;
}

// Writes the string of entry, whose fastFronts word is front, into
// target[0 .. length): its front, its tail, then the pieces between back to
// front; and up to 7 bytes past its end. The caller has room for roomNeeded.
[[gnu::always_inline]] inline void writeString(uint8_t* target, FastEntry entry, uint64_t front) {
  uint16_t offset = static_cast<uint16_t>((lengthOf(entry.info) - 1u) & ~(PIECE - 1u));
  store8(target, front);
  store8(target + offset, entry.tail);
  if (offset <= PIECE) [[likely]]
    return;
  // The pieces between, down to the second.
  uint16_t link = linkOf(entry.info);
  do {
    offset = static_cast<uint16_t>(offset - PIECE);
    const FastEntry& piece = fastEntries[link];
    store8(target + offset, piece.tail);
    link = linkOf(piece.info);
  } while (offset != PIECE);
}

void startFastEntries() {
  for (uint16_t c = 0; c < ROOT_CODES; ++c) {
    fastEntries[c] =
        FastEntry{c, c | uint64_t{1} << LENGTH_SHIFT | uint64_t{c == REPEAT_MARK} << MARK_SHIFT |
                         uint64_t{c} << PREFIX_SHIFT | uint64_t{c} << FIRST_SHIFT | uint64_t{c} << LAST_SHIFT};
    fastFronts[c] = c;
  }
}

// A code no stream holds: it follows the group's last code, so that the
// test for codes a well-formed stream never sends also finds the group's
// end; dropping the rest of a group puts it behind the code just taken.
constexpr uint16_t GROUP_END = 0xFFFF;

// The fast path's copy of the general decoder's code reading.
struct FastCodes {
  uint16_t codes[CODES_PER_GROUP + 1];  // as LzwDecoderState's groupCodes, GROUP_END behind the last
  unsigned index;                       // groupCodeIndex
  unsigned width;                       // codeWidth
  uint16_t maxCode;

  void takeGroup(const LzwDecoderState& state) {
    for (uint8_t k = 0; k < CODES_PER_GROUP; ++k) codes[k] = state.groupCodes[k];
    codes[state.groupCodeCount] = GROUP_END;
  }
  void load(const LzwDecoderState& state) {
    takeGroup(state);
    index = state.groupCodeIndex;
    width = state.codeWidth;
    maxCode = state.maxCode;
  }
  void save(LzwDecoderState& state) const {
    unsigned count = index;
    while (codes[count] != GROUP_END) ++count;
    for (uint8_t k = 0; k < CODES_PER_GROUP; ++k) state.groupCodes[k] = codes[k];
    state.groupCodeCount = static_cast<uint8_t>(count);
    state.groupCodeIndex = static_cast<uint8_t>(index);
    state.codeWidth = static_cast<uint8_t>(width);
    state.maxCode = maxCode;
  }
  void dropRest() { codes[index] = GROUP_END; }
  // As startDictionary.
  void restart() {
    width = FIRST_CODE_WIDTH;
    maxCode = (1u << FIRST_CODE_WIDTH) - 1;
    dropRest();
  }
};

// The group's eight codes in two 8-byte loads straight from the input
// window, when no password is set and the window holds 16 bytes (the second
// load ends at most at byte 14); else the general decoder's fetch.
[[gnu::always_inline]] inline Status fetchGroup(FastCodes& group, LzwDecoderState& state) {
  InputStream& stream = inputStream;
  const unsigned width = group.width;
  group.index = 0;
  if (password.length != 0 || stream.windowCount < 16) [[unlikely]] {
    state.codeWidth = static_cast<uint8_t>(width);
    if (fillCodeGroup(state) == Status::FAILED) return Status::FAILED;
    group.takeGroup(state);
    return Status::OK;
  }
  const uint8_t* bytes = stream.windowNext;
  const uint64_t mask = (1u << width) - 1u;
  // Codes 4 to 7 start at bit 4 × width: byte width / 2, bit 0 or 4.
  uint64_t low = load8(bytes);
  uint64_t high = load8(bytes + (width >> 1)) >> ((width & 1u) * 4u);
  for (uint8_t k = 0; k < 4; ++k) {
    group.codes[k] = static_cast<uint16_t>((low >> (k * width)) & mask);
    group.codes[k + 4] = static_cast<uint16_t>((high >> (k * width)) & mask);
  }
  group.codes[CODES_PER_GROUP] = GROUP_END;
  stream.windowNext += width;
  stream.windowCount = static_cast<uint16_t>(stream.windowCount - width);
  return Status::OK;
}

enum class FastOutcome : uint8_t { FINISHED, HANDED_OVER };

// The fast path's own copy of the output buffer's write position and of
// method 8's repeat state; written back before anything outside it runs.
template <const LzwSettings& SETTINGS>
struct FastOutput {
  uint8_t* storage;
  uint8_t* next;  // storage + count
  uint8_t* end;   // storage + capacity
  // Where room is measured up to: end, or storage while method 8 awaits a
  // count, so that every string then takes the way through the expansion.
  uint8_t* limit;
  // Method 8: RepeatState's lastByte. Its repeatByte is left as the
  // expansion last set it: it is read only for a count, and the mark before
  // a count sets it anew.
  uint8_t lastByte;

  void save() const {
    outputBuffer.count = static_cast<uint16_t>(next - storage);
    if (SETTINGS.expandRepeats) repeatState.lastByte = lastByte;
  }
  void load() {
    next = storage + outputBuffer.count;
    if (SETTINGS.expandRepeats) lastByte = repeatState.lastByte;
    limit = SETTINGS.expandRepeats && lastByte == REPEAT_MARK ? storage : end;
  }
};

// Method 8: the string through the repeat expansion by the steps of
// putExpandedString, with the buffer's position and the repeat state held
// in registers, and each run filled in as one block of 8-byte stores (a
// plain fill where the rounded-up run does not fit, byte by byte across a
// flush). Flushes come where putExpandedString has them: when the buffer is
// full and a byte comes.
Status putExpandedStretches(const uint8_t* string, uint16_t length) {
  OutputBuffer& out = outputBuffer;
  uint8_t* const storage = out.storage;
  const uint16_t capacity = out.capacity;
  uint16_t count = out.count;
  uint8_t lastByte = repeatState.lastByte;
  uint8_t repeatByte = repeatState.repeatByte;
  Status status = Status::OK;
  for (uint16_t i = 0; i < length; ++i) {
    uint8_t byte = string[i];
    if (lastByte == REPEAT_MARK) {
      lastByte = 0;
      if (byte != 0) {
        const uint16_t run = static_cast<uint16_t>(byte - 1);
        const uint16_t room = static_cast<uint16_t>(capacity - count);
        if (room >= ((run + PIECE - 1u) & ~(PIECE - 1u))) {
          const uint64_t pattern = repeatByte * uint64_t{0x0101010101010101};
          for (uint16_t k = 0; k < run; k = static_cast<uint16_t>(k + PIECE)) store8(storage + count + k, pattern);
          count = static_cast<uint16_t>(count + run);
          continue;
        }
        out.count = count;
        status = putRepeatedBytes(repeatByte, run);
        count = out.count;
        if (status == Status::FAILED) break;
        continue;
      }
      byte = REPEAT_MARK;  // an escaped mark; repeatByte stays
    } else {
      repeatByte = lastByte;
      lastByte = byte;
      if (byte == REPEAT_MARK) continue;
    }
    if (count == capacity) {
      out.count = count;
      status = flushOutput();
      count = out.count;
      if (status == Status::FAILED) break;
    }
    storage[count++] = byte;
  }
  out.count = count;
  repeatState.lastByte = lastByte;
  repeatState.repeatByte = repeatByte;
  return status;
}

// The string of entry into the output, method 8 through the repeat
// expansion. Fails when a flush fails.
template <const LzwSettings& SETTINGS>
[[gnu::always_inline]] inline Status putFastString(FastOutput<SETTINGS>& out, FastEntry entry, uint64_t front) {
  if (out.limit - out.next >= static_cast<ptrdiff_t>(roomNeeded<SETTINGS>(entry.info))) [[likely]] {
    writeString(out.next, entry, front);
    out.next += lengthOf(entry.info);
    if (SETTINGS.expandRepeats) out.lastByte = lastOf(entry.info);
    return Status::OK;
  }
  // A string without a mark, when no count is awaited, expands to itself.
  const bool plain = !SETTINGS.expandRepeats || (!holdsMark(entry.info) && out.lastByte != REPEAT_MARK);
  const uint16_t length = lengthOf(entry.info);
  writeString(fastScratch, entry, front);
  out.save();
  Status status = plain ? putStringAcrossFlush(fastScratch, length) : putExpandedStretches(fastScratch, length);
  out.load();
  if (plain && SETTINGS.expandRepeats) out.lastByte = lastOf(entry.info);
  return status;
}

// The entry of the string of prefix (whose entry is prefixEntry) followed
// by byte. Method 9 leaves the mark and the last byte as the prefix's: it
// reads neither.
template <const LzwSettings& SETTINGS>
[[gnu::always_inline]] inline FastEntry makeFastEntry(FastEntry prefixEntry, uint16_t prefix, uint8_t byte) {
  const uint64_t info = prefixEntry.info;
  const unsigned held = lengthOf(info) & (PIECE - 1u);  // bytes in the prefix's tail, 0 when it is full
  FastEntry entry;
  entry.tail = (held != 0 ? prefixEntry.tail : 0) | static_cast<uint64_t>(byte) << (8u * held);
  // The length one more; first byte and mark kept, the mark raised for a
  // marked last byte.
  entry.info = ((info & (FIRST_AND_MARK | LENGTH_MASK)) + (uint64_t{1} << LENGTH_SHIFT)) |
               (held != 0 ? linkOf(info) : prefix) | static_cast<uint64_t>(prefix) << PREFIX_SHIFT;
  if (SETTINGS.expandRepeats)
    entry.info |= static_cast<uint64_t>(byte == REPEAT_MARK) << MARK_SHIFT | static_cast<uint64_t>(byte) << LAST_SHIFT;
  return entry;
}

// The general decoder's tables for every entry this member has made, each
// below written, from the fast path's own: filled only when the fast path hands
// over, so that making an entry is one store. The entries from before the
// last clear count too: after a damaged code the general decoder makes
// entries whose prefix is that code as read, which may name one of them.
// Slot 256 is left as it is: code 256 always clears and is never a code as
// read, so nothing reads it.
void fillGeneralTables(uint16_t written) {
  LzwTables& tables = tableArea.lzw;
  for (uint16_t slot = FIRST_STRING_CODE; slot < written; ++slot) {
    // The string's last byte, from its tail.
    const FastEntry& entry = fastEntries[slot];
    tables.suffixTable[slot] = static_cast<uint8_t>(entry.tail >> (8u * ((lengthOf(entry.info) - 1u) & (PIECE - 1u))));
    tables.prefixTable[slot] = prefixOf(fastEntries[slot].info);
  }
}

// Decodes from the start of the member (after startLzw) until the data
// ends, a flush fails, or a code needs the general decoder.
template <const LzwSettings& SETTINGS>
FastOutcome runFastPath(LzwDecoderState& state, bool& firstCode) {
  startFastEntries();
  uint8_t* const storage = outputBuffer.storage;
  FastOutput<SETTINGS> out{storage, storage, storage + outputBuffer.capacity, storage, 0};
  out.load();
  FastCodes group;
  group.load(state);
  uint16_t nextFree = state.nextFreeCode;
  uint16_t code = 0;
  // The first code, after any clear codes: a root, else the general decoder.
  for (;;) {
    code = group.codes[group.index++];
    if (code == GROUP_END) {
      if (fetchGroup(group, state) == Status::FAILED) return FastOutcome::FINISHED;
      continue;
    }
    if (code == CLEAR_CODE) {
      group.restart();
      nextFree = CLEAR_CODE;
      continue;
    }
    if (code >= ROOT_CODES) {
      --group.index;
      group.save(state);
      state.nextFreeCode = nextFree;
      return FastOutcome::HANDED_OVER;
    }
    break;
  }
  firstCode = false;
  FastEntry previous = fastEntries[code];
  uint64_t previousFront = fastFronts[code];
  uint16_t previousCode = code;  // the code of previous, as read
  uint16_t written = nextFree;   // every slot this member has made an entry in is below it or below nextFree
  bool handOver = false;
  if (putFastString<SETTINGS>(out, previous, previousFront) == Status::OK) {
    for (;;) {
      code = group.codes[group.index++];
      if (code >= nextFree || code == CLEAR_CODE) [[unlikely]] {
        if (code == GROUP_END) {
          if (fetchGroup(group, state) == Status::FAILED) break;
          continue;
        }
        if (code == CLEAR_CODE) {
          group.restart();
          if (nextFree > written) written = nextFree;
          nextFree = CLEAR_CODE;
          continue;
        }
        if (code > nextFree) {
          --group.index;
          handOver = true;
          break;
        }
      }
      // The next code's entry is asked for now, so that its load overlaps
      // this code's work (the group's end mark masked into the table).
      __builtin_prefetch(&fastEntries[group.codes[group.index] & (LZW_DICTIONARY_CAPACITY - 1)]);
      // A code equal to nextFree names the entry about to be made: the
      // previous string and its own first byte.
      FastEntry current = fastEntries[code];
      uint64_t currentFront = fastFronts[code];
      if (nextFree < SETTINGS.dictionarySize) {
        const uint8_t byte = firstOf(code == nextFree ? previous.info : current.info);
        FastEntry made = makeFastEntry<SETTINGS>(previous, previousCode, byte);
        // A string of more than 8 bytes starts as its prefix does.
        const uint64_t madeFront = lengthOf(previous.info) < PIECE ? made.tail : previousFront;
        fastEntries[nextFree] = made;
        fastFronts[nextFree] = madeFront;
        if (code == nextFree) {
          current = made;
          currentFront = madeFront;
        }
        ++nextFree;
        if (nextFree > group.maxCode) [[unlikely]] {
          ++group.width;
          group.maxCode = group.width == SETTINGS.largestWidth ? SETTINGS.dictionarySize
                                                               : static_cast<uint16_t>((1u << group.width) - 1u);
          group.dropRest();
        }
      }
      previous = current;
      previousFront = currentFront;
      previousCode = code;
      if (putFastString<SETTINGS>(out, current, currentFront) == Status::FAILED) break;
    }
  }
  out.save();
  if (!handOver) return FastOutcome::FINISHED;
  group.save(state);
  fillGeneralTables(nextFree > written ? nextFree : written);
  state.nextFreeCode = nextFree;
  state.previousCode = previousCode;
  state.firstChar = firstOf(previous.info);
  return FastOutcome::HANDED_OVER;
}

template <const LzwSettings& SETTINGS>
DecodeResult decodeLzwFast() {
  LzwDecoderState state;
  if (startLzw<SETTINGS>(state) == Status::FAILED) return lzwResult();
  bool firstCode = true;
  if (lzwFastPathEnabled && runFastPath<SETTINGS>(state, firstCode) == FastOutcome::FINISHED) return DecodeResult::DONE;
  return continueLzw<SETTINGS>(state, firstCode);
}

}  // namespace

DecodeResult decodeCrunched() { return decodeLzwFast<CRUNCHED_SETTINGS>(); }
DecodeResult decodeSquashed() { return decodeLzwFast<SQUASHED_SETTINGS>(); }
