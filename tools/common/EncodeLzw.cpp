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
// Bits gather in a 64-bit word that goes to a buffer of the writer's own a
// word at a time; drain() hands the whole bytes on.
class CodeWriter {
 public:
  // Room for the codes of `inputBytes` more input bytes: at most one code a
  // byte, and a clear with its padding per window.
  void reserveFor(size_t inputBytes) {
    size_t need = used_ + inputBytes * 2 + 64;
    if (buffer_.size() < need) buffer_.resize(need);
  }

  void put(uint32_t code) {
    bits_ |= static_cast<uint64_t>(code) << bitCount_;
    bitCount_ += width_;
    if (bitCount_ >= 64) {
      memcpy(buffer_.data() + used_, &bits_, 8);  // the stream's order is the machine's: little-endian
      used_ += 8;
      bitCount_ -= 64;
      bits_ = bitCount_ == 0 ? 0 : static_cast<uint64_t>(code) >> (width_ - bitCount_);
    }
    if (++codesInGroup_ == 8) codesInGroup_ = 0;
  }

  void setWidth(uint32_t width) {
    while (codesInGroup_ != 0) put(0);
    width_ = width;
  }

  uint32_t width() const { return width_; }
  // Every bit written so far, the ones still in the word too.
  uint64_t bitsWritten() const { return (drained_ + used_) * 8 + bitCount_; }

  // The last group stays short: only the bytes its codes touch.
  void finish() {
    while (bitCount_ > 0) {
      buffer_[used_++] = static_cast<uint8_t>(bits_);
      bits_ >>= 8;
      bitCount_ = bitCount_ > 8 ? bitCount_ - 8 : 0;
    }
  }

  // Moves the whole bytes written to the end of out.
  void drain(Bytes& out) {
    out.insert(out.end(), buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(used_));
    drained_ += used_;
    used_ = 0;
  }

 private:
  Bytes buffer_;
  size_t used_ = 0;  // bytes of buffer_ written and not yet drained
  uint64_t drained_ = 0;
  uint64_t bits_ = 0;  // bitCount_ bits not yet in the buffer, 0 to 63
  uint32_t bitCount_ = 0;
  uint32_t width_ = FIRST_CODE_WIDTH;
  uint32_t codesInGroup_ = 0;  // 0 to 7
};

// The encoder's dictionary: (prefix code, next byte) to code, open addressing
// in a table four times the dictionary's size. The first probe is the
// prefix with the byte above it, one step of the loop that every byte takes;
// a taken slot sends the probe on by an odd step hashed from both, which
// visits every slot: about 5 % less time than a multiplicative hash with
// linear probing; a table twice the dictionary's size was no faster than
// four times, and a cache of each code's last child in front of the table
// 4 to 7 % slower. Each slot carries the generation (the count of clears, plus
// one) it was filled in, so that a clear empties the table by counting on;
// only when the count wraps is the table wiped.
class StringTable {
 public:
  // A tag is the generation in its top 11 bits over the 21 bits of (prefix,
  // byte); a slot of another generation is empty.
  static constexpr uint32_t GENERATION_STEP = 1u << 21;
  static constexpr uint32_t GENERATION_MASK = ~(GENERATION_STEP - 1);

  explicit StringTable(uint32_t dictionarySize)
      : mask_(dictionarySize * 4 - 1), slots_(dictionarySize * 4, Slot{0, 0}) {}

  void clear() {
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
    uint32_t mask;
    uint32_t generation;

    // The code of prefix + byte, or NO_CODE with `slot` where to add it.
    uint32_t find(uint32_t prefix, uint8_t byte, uint32_t& slot) const {
      const uint32_t key = prefix << 8 | byte;
      const uint32_t tag = generation | key;
      uint32_t at = (static_cast<uint32_t>(byte) << 7 ^ prefix) & mask;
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
  View view() const { return {slots_.data(), mask_, generation_}; }

  void add(uint32_t slot, uint32_t prefix, uint8_t byte, uint32_t code) {
    slots_[slot] = {generation_ | prefix << 8 | byte, code};
  }

 private:
  uint32_t mask_;
  uint32_t generation_ = GENERATION_STEP;
  std::vector<Slot> slots_;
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
        table_(dictionarySize_) {
    if (repeatPacked_) out.push_back(CRUNCHED_HEADER_WIDTH);
  }

  void feed(const uint8_t* bytes, size_t count) override {
    if (!repeatPacked_) return encodeAndDrain(bytes, count);
    packer_.packThen(bytes, count, [this](const uint8_t* packed, size_t size) { encodeAndDrain(packed, size); });
  }

  bool endPass() override {
    if (repeatPacked_) packer_.finishThen([this](const uint8_t* packed, size_t size) { encodeAndDrain(packed, size); });
    // No width change after the last code: nothing follows that would need
    // the wider group.
    writer_.reserveFor(0);
    if (position_ != 0) writer_.put(prefix_);
    writer_.finish();
    writer_.drain(out_);
    return false;
  }

  uint64_t sizeAtLeast() const override { return out_.size(); }

 private:
  void emit(uint32_t code) {
    writer_.put(code);
    if (decoderNextFree_ < dictionarySize_) {
      ++decoderNextFree_;
      if (decoderNextFree_ == 1u << writer_.width() && writer_.width() < largestWidth_)
        writer_.setWidth(writer_.width() + 1);
    }
  }

  void encodeAndDrain(const uint8_t* bytes, size_t count) {
    writer_.reserveFor(count);
    encode(bytes, count);
    writer_.drain(out_);
  }

  void encode(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    if (position_ == 0 && count > 0) prefix_ = bytes[i++];
    StringTable::View table = table_.view();
    uint32_t prefix = prefix_;
    for (; i < count; ++i) {
      uint8_t byte = bytes[i];
      uint32_t slot = 0;
      uint32_t code = table.find(prefix, byte, slot);
      if (code != NO_CODE) {
        prefix = code;
        continue;
      }
      prefix_ = prefix;
      emit(prefix_);
      const uint64_t position = position_ + i;
      if (nextCode_ < dictionarySize_) {
        table_.add(slot, prefix_, byte, nextCode_++);
        if (nextCode_ == dictionarySize_) startWindows(position);
      } else if (position >= windowEnd_ && windowShowsClear(position)) {
        writer_.put(CLEAR_CODE);
        writer_.setWidth(FIRST_CODE_WIDTH);
        table_.clear();
        nextCode_ = FIRST_STRING_CODE;
        decoderNextFree_ = CLEAR_CODE;
        fillStart_ = position;
        fillStartBits_ = writer_.bitsWritten();
        table = table_.view();
      }
      prefix = byte;
    }
    prefix_ = prefix;
    position_ += count;
  }

  // Output bits per input byte in 1/256ths from (position, bits) on.
  uint64_t rateSince(uint64_t position, uint64_t bits, uint64_t now) const {
    return ((writer_.bitsWritten() - bits) << 8) / (now - position);
  }

  // The dictionary has just filled at `position`: the fill's rate is known.
  void startWindows(uint64_t position) {
    fillRate_ = position > fillStart_ ? rateSince(fillStart_, fillStartBits_, position) : ~uint64_t{0};
    bestWindowRate_ = ~uint64_t{0};
    windowStart_ = position;
    windowStartBits_ = writer_.bitsWritten();
    windowEnd_ = position + RATE_WINDOW;
  }

  // A window of the full dictionary has ended at `position`: whether a
  // clear pays.
  bool windowShowsClear(uint64_t position) {
    uint64_t rate = rateSince(windowStart_, windowStartBits_, position);
    bool clear = rate * 256 > fillRate_ * NO_BETTER_THAN_FILL ||
                 (bestWindowRate_ != ~uint64_t{0} && rate > bestWindowRate_ + WORSE_THAN_BEST);
    if (rate < bestWindowRate_) bestWindowRate_ = rate;
    windowStart_ = position;
    windowStartBits_ = writer_.bitsWritten();
    windowEnd_ = position + RATE_WINDOW;
    return clear;
  }

  Bytes& out_;
  bool repeatPacked_;
  uint32_t largestWidth_;
  uint32_t dictionarySize_;
  CodeWriter writer_;
  StringTable table_;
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
