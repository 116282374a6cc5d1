// Methods 8 and 9: LZW codes of 9 bits growing to 12 or 13, with clear codes,
// in the code groups the stub reads (the stream that compress writes in its
// block mode, behind its own 3-byte header).
//
// The width follows the decoder: the decoder makes its first entry one code
// later than the encoder (it needs the next code's first character), so the
// encoder counts the decoder's nextFreeCode beside its own dictionary and
// widens exactly when the decoder will.
#include <string.h>

#include <vector>

#include "decode/LzwTables.h"
#include "tools/common/Encoders.h"

namespace {

// Once the dictionary is full, the ratio is looked at after every this many
// input bytes, and a clear code follows when it got worse.
constexpr uint64_t RATIO_CHECK_GAP = 10000;
constexpr uint32_t NO_CODE = 0xFFFFFFFF;

// Codes least significant bit first, eight to a group of `width` bytes; a
// group cut short by a width change or a clear is padded to its full size.
class CodeWriter {
 public:
  explicit CodeWriter(Bytes& out) : out_(out), groupStart_(out.size()) {}

  void put(uint32_t code) {
    bits_ |= static_cast<uint64_t>(code) << bitCount_;
    bitCount_ += width_;
    while (bitCount_ >= 8) {
      out_.push_back(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      bitCount_ -= 8;
    }
    if (++codesInGroup_ == 8) {
      codesInGroup_ = 0;
      groupStart_ = out_.size();
    }
  }

  void setWidth(uint32_t width) {
    endGroup();
    width_ = width;
  }

  uint32_t width() const { return width_; }

  // The last group stays short: only the bytes its codes touch.
  void finish() {
    if (bitCount_ > 0) out_.push_back(static_cast<uint8_t>(bits_));
    bits_ = 0;
    bitCount_ = 0;
  }

 private:
  void endGroup() {
    if (codesInGroup_ == 0) return;
    finish();
    out_.resize(groupStart_ + width_, 0);
    codesInGroup_ = 0;
    groupStart_ = out_.size();
  }

  Bytes& out_;
  uint64_t bits_ = 0;
  uint32_t bitCount_ = 0;
  uint32_t width_ = FIRST_CODE_WIDTH;
  uint32_t codesInGroup_ = 0;
  size_t groupStart_ = 0;
};

// The encoder's dictionary: (prefix code, next byte) to code, open addressing
// in a table four times the dictionary's size.
class StringTable {
 public:
  explicit StringTable(uint32_t dictionarySize) : mask_(dictionarySize * 4 - 1), slots_(dictionarySize * 4) {}

  void clear() { memset(slots_.data(), 0, slots_.size() * sizeof(Slot)); }

  // The code of prefix + byte, or NO_CODE with `slot` where to add it.
  uint32_t find(uint32_t prefix, uint8_t byte, uint32_t& slot) const {
    uint32_t key = (prefix << 8 | byte) + 1;
    uint32_t at = (key * 2654435761u) >> 16 & mask_;
    while (slots_[at].key != 0) {
      if (slots_[at].key == key) return slots_[at].code;
      at = (at + 1) & mask_;
    }
    slot = at;
    return NO_CODE;
  }

  void add(uint32_t slot, uint32_t prefix, uint8_t byte, uint32_t code) {
    slots_[slot] = {(prefix << 8 | byte) + 1, code};
  }

 private:
  struct Slot {
    uint32_t key;  // (prefix << 8 | byte) + 1; 0 = empty
    uint32_t code;
  };
  uint32_t mask_;
  std::vector<Slot> slots_;
};

// The codes of the data after method 8's header byte, or of all of it for
// method 9; the ratio is reckoned on the codes alone.
class LzwEncoder : public StreamEncoder {
 public:
  LzwEncoder(Bytes& out, uint8_t method)
      : out_(out),
        repeatPacked_(method == 8),
        largestWidth_(method == 8 ? 12 : 13),
        dictionarySize_(1u << largestWidth_),
        codesStart_(startCodes(out, repeatPacked_)),
        writer_(out),
        table_(dictionarySize_) {
    table_.clear();
  }

  void feed(const uint8_t* bytes, size_t count) override {
    if (!repeatPacked_) return encode(bytes, count);
    packer_.packThen(bytes, count, [this](const uint8_t* packed, size_t size) { encode(packed, size); });
  }

  bool endPass() override {
    if (repeatPacked_) packer_.finishThen([this](const uint8_t* packed, size_t size) { encode(packed, size); });
    // No width change after the last code: nothing follows that would need
    // the wider group.
    if (position_ != 0) writer_.put(prefix_);
    writer_.finish();
    return false;
  }

  uint64_t sizeAtLeast() const override { return out_.size(); }

 private:
  static size_t startCodes(Bytes& out, bool repeatPacked) {
    if (repeatPacked) out.push_back(CRUNCHED_HEADER_WIDTH);
    return out.size();
  }

  void emit(uint32_t code) {
    writer_.put(code);
    if (decoderNextFree_ < dictionarySize_) {
      ++decoderNextFree_;
      if (decoderNextFree_ == 1u << writer_.width() && writer_.width() < largestWidth_)
        writer_.setWidth(writer_.width() + 1);
    }
  }

  void encode(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    if (position_ == 0 && count > 0) {
      prefix_ = bytes[i++];
      position_ = 1;
    }
    for (; i < count; ++i, ++position_) {
      uint8_t byte = bytes[i];
      uint32_t slot = 0;
      uint32_t code = table_.find(prefix_, byte, slot);
      if (code != NO_CODE) {
        prefix_ = code;
        continue;
      }
      emit(prefix_);
      if (nextCode_ < dictionarySize_) {
        table_.add(slot, prefix_, byte, nextCode_++);
      } else if (position_ >= checkpoint_) {
        // The ratio over everything so far, in 1/256: a new dictionary pays
        // once the full one compresses worse than it did at the last check.
        checkpoint_ = position_ + RATIO_CHECK_GAP;
        uint64_t ratio = (position_ << 8) / (out_.size() - codesStart_);
        if (ratio > bestRatio_) {
          bestRatio_ = ratio;
        } else {
          bestRatio_ = 0;
          writer_.put(CLEAR_CODE);
          writer_.setWidth(FIRST_CODE_WIDTH);
          table_.clear();
          nextCode_ = FIRST_STRING_CODE;
          decoderNextFree_ = CLEAR_CODE;
        }
      }
      prefix_ = byte;
    }
  }

  Bytes& out_;
  bool repeatPacked_;
  uint32_t largestWidth_;
  uint32_t dictionarySize_;
  size_t codesStart_;
  CodeWriter writer_;
  StringTable table_;
  RepeatPacker packer_;
  uint64_t position_ = 0;                  // bytes of the code input read so far
  uint32_t prefix_ = 0;                    // the code of the string read and not yet written, once position_ > 0
  uint32_t nextCode_ = FIRST_STRING_CODE;  // the encoder's next entry
  // The decoder's nextFreeCode: counted from 256 because the decoder makes
  // no entry for the first code, and the code after a clear makes one in 256.
  uint32_t decoderNextFree_ = CLEAR_CODE;
  uint64_t checkpoint_ = RATIO_CHECK_GAP;
  uint64_t bestRatio_ = 0;
};

}  // namespace

std::unique_ptr<StreamEncoder> makeLzwEncoder(Bytes& out, uint8_t method) {
  return std::make_unique<LzwEncoder>(out, method);
}
