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
  explicit CodeWriter(Bytes& out) : out_(out) {}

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

Bytes encodeLzw(const uint8_t* data, size_t size, uint32_t largestWidth) {
  const uint32_t dictionarySize = 1u << largestWidth;
  Bytes out;
  out.reserve(size / 2 + 64);
  if (size == 0) return out;
  CodeWriter writer(out);
  StringTable table(dictionarySize);
  table.clear();
  uint32_t nextCode = FIRST_STRING_CODE;  // the encoder's next entry
  // The decoder's nextFreeCode: counted from 256 because the decoder makes
  // no entry for the first code, and the code after a clear makes one in 256.
  uint32_t decoderNextFree = CLEAR_CODE;
  uint64_t checkpoint = RATIO_CHECK_GAP;
  uint64_t bestRatio = 0;

  auto emit = [&](uint32_t code) {
    writer.put(code);
    if (decoderNextFree < dictionarySize) {
      ++decoderNextFree;
      if (decoderNextFree == 1u << writer.width() && writer.width() < largestWidth) writer.setWidth(writer.width() + 1);
    }
  };

  uint32_t prefix = data[0];
  for (size_t i = 1; i < size; ++i) {
    uint8_t byte = data[i];
    uint32_t slot = 0;
    uint32_t code = table.find(prefix, byte, slot);
    if (code != NO_CODE) {
      prefix = code;
      continue;
    }
    emit(prefix);
    if (nextCode < dictionarySize) {
      table.add(slot, prefix, byte, nextCode++);
    } else if (i >= checkpoint) {
      // The ratio over everything so far, in 1/256: a new dictionary pays
      // once the full one compresses worse than it did at the last check.
      checkpoint = i + RATIO_CHECK_GAP;
      uint64_t ratio = (static_cast<uint64_t>(i) << 8) / out.size();
      if (ratio > bestRatio) {
        bestRatio = ratio;
      } else {
        bestRatio = 0;
        writer.put(CLEAR_CODE);
        writer.setWidth(FIRST_CODE_WIDTH);
        table.clear();
        nextCode = FIRST_STRING_CODE;
        decoderNextFree = CLEAR_CODE;
      }
    }
    prefix = byte;
  }
  // No width change after the last code: nothing follows that would need
  // the wider group.
  writer.put(prefix);
  writer.finish();
  return out;
}

}  // namespace

std::optional<Bytes> encodeSquashed(const Bytes& data) { return encodeLzw(data.data(), data.size(), 13); }

std::optional<Bytes> encodeCrunched(const Bytes& data) {
  Bytes packed = repeatPack(data);
  Bytes out{CRUNCHED_HEADER_WIDTH};
  Bytes codes = encodeLzw(packed.data(), packed.size(), 12);
  out.insert(out.end(), codes.begin(), codes.end());
  return out;
}
