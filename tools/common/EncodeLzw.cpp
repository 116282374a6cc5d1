// Methods 8 and 9: LZW codes of 9 bits growing to 12 or 13, with clear codes,
// in the code groups the stub reads (the stream that compress writes in its
// block mode, behind its own 3-byte header).
//
// The width follows the decoder: the decoder makes its first entry one code
// later than the encoder (it needs the next code's first character), so the
// encoder counts the decoder's nextFreeCode beside its own dictionary and
// widens exactly when the decoder will.
//
// When to clear a full dictionary is the encoder's choice alone; the stub
// reads any stream alike. A clear costs the bytes of a dictionary built
// again from single characters, and every decoder the time of making its
// entries again, so it pays only once the full dictionary codes the data no
// better than a fresh one did: the encoder keeps the output bits per input
// byte of the fill since the last clear (the fresh dictionary's rate, ramp
// included) and of each window of input once full, and clears when a window
// came out worse than that fill, or markedly worse than the best window
// since the fill.
#include <string.h>

#include <vector>

#include "decode/LzwTables.h"
#include "tools/common/Encoders.h"

namespace {

// Once the dictionary is full, its rate is looked at after every this many
// input bytes.
constexpr uint64_t RATE_WINDOW = 8192;
// A window counts as markedly worse than the best since the fill when its
// rate exceeds the best by this many 1/256ths.
constexpr uint64_t WORSE_THAN_BEST = 64;
// A window counts as no better than the fill when its rate exceeds this many
// 1/256ths of the fill's.
constexpr uint64_t NO_BETTER_THAN_FILL = 240;
constexpr uint32_t NO_CODE = 0xFFFFFFFF;

// Codes least significant bit first, eight to a group of `width` bytes; a
// group cut short by a width change or a clear is padded to its full size.
// Bits gather in a 64-bit word that goes to a buffer of the writer's own at
// every code, which moves on by the whole bytes; drain() hands them on. The
// state that every code changes is a Cursor, which the encoder's loop holds
// as a local of its own: a member would go back to memory at every store
// into the buffer, which the compiler cannot tell apart from it.
class CodeWriter {
 public:
  struct Cursor {
    uint8_t* at;    // the buffer's next byte
    uint64_t bits;  // bitCount bits not yet in the buffer, 0 to 7
    uint32_t bitCount;
    uint32_t width;
    uint32_t codesInGroup;  // 0 to 7

    // No branch: a store only when the word was full came at about every
    // fifth code, too irregular to foresee, and cost 5 % of method 9's time.
    void put(uint32_t code) {
      bits |= static_cast<uint64_t>(code) << bitCount;
      bitCount += width;
      memcpy(at, &bits, 8);  // the stream's order is the machine's: little-endian
      at += bitCount >> 3;
      bits >>= bitCount & ~7u;
      bitCount &= 7;
      codesInGroup = (codesInGroup + 1) & 7;
    }

    void setWidth(uint32_t newWidth) {
      while (codesInGroup != 0) put(0);
      width = newWidth;
    }
  };

  // Room for the codes of `inputBytes` more input bytes: at most one code a
  // byte, a clear with its padding per window, and the word a code stores.
  // The cursor stays valid until the next call.
  void reserveFor(size_t inputBytes) {
    const size_t used = usedBytes();
    size_t need = used + inputBytes * 2 + 64;
    if (buffer_.size() < need) buffer_.resize(need);
    cursor_.at = buffer_.data() + used;
  }

  Cursor& cursor() { return cursor_; }
  // Every bit written so far with `cursor`, the ones still in its word too.
  uint64_t bitsWritten(const Cursor& cursor) const {
    return (drained_ + static_cast<uint64_t>(cursor.at - buffer_.data())) * 8 + cursor.bitCount;
  }

  // The last group stays short: only the bytes its codes touch.
  void finish() {
    while (cursor_.bitCount > 0) {
      *cursor_.at++ = static_cast<uint8_t>(cursor_.bits);
      cursor_.bits >>= 8;
      cursor_.bitCount = cursor_.bitCount > 8 ? cursor_.bitCount - 8 : 0;
    }
  }

  // Moves the whole bytes written to the end of out.
  void drain(Bytes& out) {
    const size_t used = usedBytes();
    out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(used));
    drained_ += used;
    cursor_.at = buffer_.data();
  }

 private:
  size_t usedBytes() const { return cursor_.at == nullptr ? 0 : static_cast<size_t>(cursor_.at - buffer_.data()); }

  Bytes buffer_;
  uint64_t drained_ = 0;
  Cursor cursor_{nullptr, 0, 0, FIRST_CODE_WIDTH, 0};
};

// The encoder's dictionary: (prefix code, next byte) to code, open addressing
// in a table four times the dictionary's size. The first probe is the
// prefix with the byte spread over the slot's bits by a multiplier, one step
// of the loop that every byte takes (the byte shifted above the prefix, which
// shares its bits with the prefix's top ones, took 0.25 more probes per look
// on the man pages, the multiplier 0.10); a taken slot sends the probe on by
// an odd step hashed from both, which visits every slot: about 5 % less time
// than a multiplicative hash with linear probing; a cache of each code's last
// child in front of the table was 4 to 7 % slower. Each slot carries the
// generation (the count of clears, plus one) it was filled in, so that a
// clear empties the table by counting on; only when the count wraps is the
// table wiped.
//
// The strings of two bytes (a single byte's code as the prefix: the first
// look of every string after a code goes out) have a table of their own in
// front, one 16-bit slot for every pair of bytes, which needs no probe: with
// it and the loop's state held in registers, method 9 took 10 to 25 % less
// time on text, logs and binaries. Its slots carry a 3-bit generation over
// the code, so it is wiped after every 7 clears. A software prefetch of the
// next string's pair while a code goes out was no faster, nor a hashed table
// two or eight times the dictionary's size in place of four.
class StringTable {
 public:
  // A tag is the generation in its top 11 bits over the 21 bits of (prefix,
  // byte); a slot of another generation is empty.
  static constexpr uint32_t GENERATION_STEP = 1u << 21;
  static constexpr uint32_t GENERATION_MASK = ~(GENERATION_STEP - 1);
  static constexpr uint32_t BYTE_SPREAD = 0x9E5;

  explicit StringTable(uint32_t dictionarySize)
      : mask_(dictionarySize * 4 - 1), slots_(dictionarySize * 4, Slot{0, 0}) {}

  // A table for the dictionary size, empty: one kept (KeptTables) and
  // cleared, whose generations make what it held unseen, or a new one.
  static std::unique_ptr<StringTable> take(uint32_t dictionarySize) {
    std::unique_ptr<StringTable> table =
        KeptTables<StringTable>::take([&](const StringTable& kept) { return kept.mask_ == dictionarySize * 4 - 1; });
    if (!table) return std::make_unique<StringTable>(dictionarySize);
    table->clear();
    return table;
  }

  void clear() {
    if (++pairGeneration_ == 1u << (16 - PAIR_CODE_BITS)) {
      memset(pairs_.data(), 0, pairs_.size() * sizeof(pairs_[0]));
      pairGeneration_ = 1;
    }
    generation_ += GENERATION_STEP;
    if (generation_ == 0) {
      memset(slots_.data(), 0, slots_.size() * sizeof(Slot));
      generation_ = GENERATION_STEP;
    }
  }

  struct Slot {
    uint32_t tag;
    uint32_t code;
  };

  // The table as the probe loop reads it: held in registers by the loop,
  // which writes to memory the compiler cannot tell apart from the table's
  // fields. Valid until the next clear.
  struct View {
    const Slot* slots;
    const uint16_t* pairs;
    uint32_t mask;
    uint32_t generation;
    uint32_t pairGeneration;

    // The code of prefix + byte, or NO_CODE with `slot` where to add it.
    uint32_t find(uint32_t prefix, uint8_t byte, uint32_t& slot) const {
      const uint32_t key = prefix << 8 | byte;
      if (prefix < CLEAR_CODE) {
        const uint32_t pair = pairs[key];
        if (pair >> PAIR_CODE_BITS == pairGeneration) return pair & PAIR_CODE_MASK;
        slot = key | PAIR_SLOT;
        return NO_CODE;
      }
      const uint32_t tag = generation | key;
      // The byte's spread is worked out off the path that waits on the
      // prefix.
      uint32_t at = (static_cast<uint32_t>(byte) * BYTE_SPREAD ^ prefix) & mask;
      const Slot first = slots[at];
      if (first.tag == tag) return first.code;
      if ((first.tag & GENERATION_MASK) == generation) {
        const uint32_t step = ((key * 2654435761u) >> 17) | 1;
        for (;;) {
          at = (at + step) & mask;
          const Slot probe = slots[at];
          if (probe.tag == tag) return probe.code;
          if ((probe.tag & GENERATION_MASK) != generation) break;
        }
      }
      slot = at;
      return NO_CODE;
    }
  };
  View view() const { return {slots_.data(), pairs_.data(), mask_, generation_, pairGeneration_}; }

  void add(uint32_t slot, uint32_t prefix, uint8_t byte, uint32_t code) {
    if (slot & PAIR_SLOT)
      pairs_[slot & ~PAIR_SLOT] = static_cast<uint16_t>(pairGeneration_ << PAIR_CODE_BITS | code);
    else
      slots_[slot] = {generation_ | prefix << 8 | byte, code};
  }

 private:
  // The widest code of either method, and the pair slot's flag in `slot`.
  static constexpr uint32_t PAIR_CODE_BITS = 13;
  static constexpr uint32_t PAIR_CODE_MASK = (1u << PAIR_CODE_BITS) - 1;
  static constexpr uint32_t PAIR_SLOT = 1u << 31;
  uint32_t mask_;
  uint32_t generation_ = GENERATION_STEP;
  uint32_t pairGeneration_ = 1;
  std::vector<Slot> slots_;
  std::vector<uint16_t> pairs_ = std::vector<uint16_t>(1u << 16, 0);
};

// The codes of the data after method 8's header byte, or of all of it for
// method 9.
class LzwEncoder : public StreamEncoder {
 public:
  LzwEncoder(Bytes& out, uint8_t method)
      : out_(out),
        repeatPacked_(method == 8),
        largestWidth_(method == 8 ? 12 : 13),
        dictionarySize_(1u << largestWidth_),
        table_(StringTable::take(dictionarySize_)) {
    if (repeatPacked_) out.push_back(CRUNCHED_HEADER_WIDTH);
  }
  ~LzwEncoder() override { KeptTables<StringTable>::giveBack(std::move(table_)); }
  LzwEncoder(const LzwEncoder&) = delete;
  LzwEncoder& operator=(const LzwEncoder&) = delete;

  void feed(const uint8_t* bytes, size_t count) override {
    if (!repeatPacked_) return encodeAndDrain(bytes, count);
    packer_.packThen(bytes, count, [this](const uint8_t* packed, size_t size) { encodeAndDrain(packed, size); });
  }

  bool endPass() override {
    if (repeatPacked_) packer_.finishThen([this](const uint8_t* packed, size_t size) { encodeAndDrain(packed, size); });
    // No width change after the last code: nothing follows that would need
    // the wider group.
    writer_.reserveFor(0);
    if (position_ != 0) writer_.cursor().put(prefix_);
    writer_.finish();
    writer_.drain(out_);
    return false;
  }

  uint64_t sizeAtLeast() const override { return out_.size(); }

 private:
  void encodeAndDrain(const uint8_t* bytes, size_t count) {
    writer_.reserveFor(count);
    encode(bytes, count);
    writer_.drain(out_);
  }

  // The loop keeps what every code changes in locals, and puts them back
  // when it leaves.
  void encode(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    if (position_ == 0 && count > 0) prefix_ = bytes[i++];
    StringTable::View table = table_->view();
    CodeWriter::Cursor writer = writer_.cursor();
    uint32_t prefix = prefix_;
    uint32_t nextCode = nextCode_;
    uint32_t decoderNextFree = decoderNextFree_;
    const uint32_t dictionarySize = dictionarySize_;
    for (; i < count; ++i) {
      const uint8_t byte = bytes[i];
      uint32_t slot = 0;
      const uint32_t code = table.find(prefix, byte, slot);
      if (code != NO_CODE) {
        prefix = code;
        continue;
      }
      writer.put(prefix);
      if (decoderNextFree < dictionarySize) {
        ++decoderNextFree;
        if (decoderNextFree == 1u << writer.width && writer.width < largestWidth_) writer.setWidth(writer.width + 1);
      }
      if (nextCode < dictionarySize) {
        table_->add(slot, prefix, byte, nextCode++);
        if (nextCode == dictionarySize) startWindows(position_ + i, writer_.bitsWritten(writer));
      } else if (position_ + i >= windowEnd_ && windowShowsClear(position_ + i, writer_.bitsWritten(writer))) {
        writer.put(CLEAR_CODE);
        writer.setWidth(FIRST_CODE_WIDTH);
        table_->clear();
        nextCode = FIRST_STRING_CODE;
        decoderNextFree = CLEAR_CODE;
        fillStart_ = position_ + i;
        fillStartBits_ = writer_.bitsWritten(writer);
        table = table_->view();
      }
      prefix = byte;
    }
    writer_.cursor() = writer;
    prefix_ = prefix;
    nextCode_ = nextCode;
    decoderNextFree_ = decoderNextFree;
    position_ += count;
  }

  // Output bits per input byte in 1/256ths from (position, bits) on.
  static uint64_t rateSince(uint64_t position, uint64_t bits, uint64_t now, uint64_t bitsNow) {
    return ((bitsNow - bits) << 8) / (now - position);
  }

  // The dictionary has just filled at `position`: the fill's rate is known.
  void startWindows(uint64_t position, uint64_t bits) {
    fillRate_ = position > fillStart_ ? rateSince(fillStart_, fillStartBits_, position, bits) : ~uint64_t{0};
    bestWindowRate_ = ~uint64_t{0};
    windowStart_ = position;
    windowStartBits_ = bits;
    windowEnd_ = position + RATE_WINDOW;
  }

  // A window of the full dictionary has ended at `position`: whether a
  // clear pays.
  bool windowShowsClear(uint64_t position, uint64_t bits) {
    uint64_t rate = rateSince(windowStart_, windowStartBits_, position, bits);
    bool clear = rate * 256 > fillRate_ * NO_BETTER_THAN_FILL ||
                 (bestWindowRate_ != ~uint64_t{0} && rate > bestWindowRate_ + WORSE_THAN_BEST);
    if (rate < bestWindowRate_) bestWindowRate_ = rate;
    windowStart_ = position;
    windowStartBits_ = bits;
    windowEnd_ = position + RATE_WINDOW;
    return clear;
  }

  Bytes& out_;
  bool repeatPacked_;
  uint32_t largestWidth_;
  uint32_t dictionarySize_;
  CodeWriter writer_;
  std::unique_ptr<StringTable> table_;
  RepeatPacker packer_;
  uint64_t position_ = 0;                  // bytes of the code input read before this piece
  uint32_t prefix_ = 0;                    // the code of the string read and not yet written, once position_ > 0
  uint32_t nextCode_ = FIRST_STRING_CODE;  // the encoder's next entry
  // The decoder's nextFreeCode: counted from 256 because the decoder makes
  // no entry for the first code, and the code after a clear makes one in 256.
  uint32_t decoderNextFree_ = CLEAR_CODE;
  // The fill since the last clear (or the start), and its rate once full.
  uint64_t fillStart_ = 0;
  uint64_t fillStartBits_ = 0;
  uint64_t fillRate_ = 0;
  // The current window of the full dictionary, and the best rate of one.
  uint64_t windowStart_ = 0;
  uint64_t windowStartBits_ = 0;
  uint64_t windowEnd_ = 0;
  uint64_t bestWindowRate_ = 0;
};

}  // namespace

std::unique_ptr<StreamEncoder> makeLzwEncoder(Bytes& out, uint8_t method) {
  return std::make_unique<LzwEncoder>(out, method);
}
