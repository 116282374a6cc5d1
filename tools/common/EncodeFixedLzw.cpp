// Methods 5 and 6: LZW with 12-bit codes, each code the slot of its string in
// a hashed table of 4,096 slots. The stub rebuilds the table as it decodes,
// so this table must grow exactly as the stub's does: the same hash, shared
// collision chains, the same probing, the same order of insertions.
#include <array>
#include <memory>
#include <vector>

#include "tools/common/Encoders.h"

namespace {

constexpr uint16_t SLOTS = 4096;
constexpr uint16_t NO_CODE = 0xFFFF;
constexpr uint16_t PROBE_DISTANCE = 101;

// The index of the strings added, by prefix slot and character: 2 MB, every
// entry NO_CODE where no string is; kept (KeptTables) with every entry back
// at NO_CODE.
using StringIndex = std::vector<uint16_t>;
constexpr size_t STRING_INDEX_SIZE = size_t{SLOTS} << 8;

std::unique_ptr<StringIndex> takeStringIndex() {
  std::unique_ptr<StringIndex> kept = KeptTables<StringIndex>::take([](const StringIndex&) { return true; });
  return kept ? std::move(kept) : std::make_unique<StringIndex>(STRING_INDEX_SIZE, NO_CODE);
}

class StringTable {
 public:
  // The 256 single characters, 0 to 255 in this order.
  StringTable() {
    for (unsigned character = 0; character <= 0xFF; ++character) {
      characterSlots_[character] = insert(NO_CODE, static_cast<uint8_t>(character));
    }
  }

  // The index goes back with only the entries this table set put back.
  ~StringTable() {
    for (const Slot& slot : slots_) {
      if (slot.inUse && slot.prefix != NO_CODE) (*slotByString_)[size_t{slot.prefix} << 8 | slot.character] = NO_CODE;
    }
    KeptTables<StringIndex>::giveBack(std::move(slotByString_));
  }
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;

  bool full() const { return freeSlots_ == 0; }
  uint16_t slotOf(uint8_t character) const { return characterSlots_[character]; }

  // The slot of the string (prefix, character), or NO_CODE. The stub finds a
  // string on the chain that starts at its hash slot, wherever probing put
  // it; each string is in the table once, so an index of the strings added
  // finds the same slot without walking the chain.
  uint16_t find(uint16_t prefix, uint8_t character) const { return (*slotByString_)[size_t{prefix} << 8 | character]; }

  // Only while the table is not full.
  uint16_t insert(uint16_t prefix, uint8_t character) {
    --freeSlots_;
    uint16_t slot = hash(prefix, character);
    if (slots_[slot].inUse) {
      uint16_t last = slot;
      while (slots_[last].link != NO_CODE) last = slots_[last].link;
      slot = static_cast<uint16_t>((last + PROBE_DISTANCE) % SLOTS);
      while (slots_[slot].inUse) slot = static_cast<uint16_t>((slot + 1) % SLOTS);
      slots_[last].link = slot;
    }
    slots_[slot] = Slot{NO_CODE, prefix, character, true};
    if (prefix != NO_CODE) (*slotByString_)[size_t{prefix} << 8 | character] = slot;
    return slot;
  }

 private:
  struct Slot {
    uint16_t link = NO_CODE;
    uint16_t prefix = NO_CODE;
    uint8_t character = 0;
    bool inUse = false;
  };

  // Bits 6 to 17 of the square of (prefix + character) mod 65,536 with bit 11 set.
  static uint16_t hash(uint16_t prefix, uint8_t character) {
    uint32_t x = static_cast<uint16_t>(prefix + character) | 0x0800u;
    return static_cast<uint16_t>((x * x >> 6) % SLOTS);
  }

  // The index: the slot of each string added, by prefix slot and character
  // (the roots are found by slotOf).
  std::unique_ptr<StringIndex> slotByString_ = takeStringIndex();
  std::array<Slot, SLOTS> slots_{};
  std::array<uint16_t, 256> characterSlots_{};
  unsigned freeSlots_ = SLOTS;
};

// Two codes in three bytes, most significant bits first; an odd last code
// in two bytes, the low half of the second left 0.
class CodeWriter {
 public:
  explicit CodeWriter(Bytes& out) : out_(out) {}
  void put(uint16_t code) {
    if (!halfByteOpen_) {
      out_.push_back(static_cast<uint8_t>(code >> 4));
      out_.push_back(static_cast<uint8_t>((code & 0x0F) << 4));
    } else {
      out_.back() = static_cast<uint8_t>(out_.back() | code >> 8);
      out_.push_back(static_cast<uint8_t>(code));
    }
    halfByteOpen_ = !halfByteOpen_;
  }

 private:
  Bytes& out_;
  bool halfByteOpen_ = false;  // the last byte's low half awaits the next code
};

// The stub adds a string for every code but the first, so a string is added
// here for every code written but the last; once the table is full, codes
// go on against it unchanged.
class FixedCrunchedEncoder : public StreamEncoder {
 public:
  FixedCrunchedEncoder(Bytes& out, bool repeatPacked) : out_(out), codes_(out), repeatPacked_(repeatPacked) {}

  void feed(const uint8_t* bytes, size_t count) override {
    if (!repeatPacked_) return encode(bytes, count);
    packer_.packThen(bytes, count, [this](const uint8_t* packed, size_t size) { encode(packed, size); });
  }

  bool endPass() override {
    if (repeatPacked_) packer_.finishThen([this](const uint8_t* packed, size_t size) { encode(packed, size); });
    if (started_) codes_.put(current_);
    return false;
  }

  uint64_t sizeAtLeast() const override { return out_.size(); }

 private:
  void encode(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    if (!started_ && count > 0) {
      current_ = table_.slotOf(bytes[i++]);
      started_ = true;
    }
    for (; i < count; ++i) {
      uint16_t longer = table_.find(current_, bytes[i]);
      if (longer != NO_CODE) {
        current_ = longer;
        continue;
      }
      codes_.put(current_);
      if (!table_.full()) table_.insert(current_, bytes[i]);
      current_ = table_.slotOf(bytes[i]);
    }
  }

  Bytes& out_;
  CodeWriter codes_;
  bool repeatPacked_;
  RepeatPacker packer_;
  StringTable table_;
  bool started_ = false;  // current_ holds the string read so far
  uint16_t current_ = NO_CODE;
};

}  // namespace

std::unique_ptr<StreamEncoder> makeFixedCrunchedEncoder(Bytes& out, bool repeatPacked) {
  return std::make_unique<FixedCrunchedEncoder>(out, repeatPacked);
}
