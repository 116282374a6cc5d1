#include "tools/common/Encoders.h"

namespace {

constexpr uint8_t MARK = 0x90;
constexpr size_t LONGEST_RUN = 255;
constexpr size_t SHORTEST_WORTHWHILE_RUN = 4;  // X MARK n takes three bytes

class StoredEncoder : public StreamEncoder {
 public:
  explicit StoredEncoder(Bytes& out) : out_(out) {}
  void feed(const uint8_t* bytes, size_t count) override { out_.insert(out_.end(), bytes, bytes + count); }
  bool endPass() override { return false; }
  uint64_t sizeAtLeast() const override { return out_.size(); }

 private:
  Bytes& out_;
};

class PackedEncoder : public StreamEncoder {
 public:
  explicit PackedEncoder(Bytes& out) : out_(out) {}
  void feed(const uint8_t* bytes, size_t count) override { packer_.pack(bytes, count, out_); }
  bool endPass() override {
    packer_.finish(out_);
    return false;
  }
  uint64_t sizeAtLeast() const override { return out_.size(); }

 private:
  Bytes& out_;
  RepeatPacker packer_;
};

// Runs an encoder over data in memory, every pass it asks for.
Bytes encodeWhole(uint8_t method, const Bytes& data) {
  Bytes out;
  std::unique_ptr<StreamEncoder> encoder = makeEncoder(method, out);
  do {
    encoder->feed(data.data(), data.size());
  } while (encoder->endPass());
  return out;
}

}  // namespace

// A run repeats the byte that came as itself just before its mark, so every
// run starts with a literal; a literal MARK is written MARK 0, and runs of
// MARK stay escaped one by one (after an escape a run would repeat 0x00).
// Runs shorter than SHORTEST_WORTHWHILE_RUN are written as their bytes.
void RepeatPacker::pack(const uint8_t* bytes, size_t count, Bytes& out) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = bytes[i];
    if (run_ != 0 && byte == byte_ && run_ < LONGEST_RUN) {
      ++run_;
      continue;
    }
    flushRun(out);
    if (byte == MARK) {
      out.push_back(MARK);
      out.push_back(0);
    } else {
      byte_ = byte;
      run_ = 1;
    }
  }
}

void RepeatPacker::finish(Bytes& out) { flushRun(out); }

void RepeatPacker::flushRun(Bytes& out) {
  if (run_ >= SHORTEST_WORTHWHILE_RUN) {
    out.push_back(byte_);
    out.push_back(MARK);
    out.push_back(static_cast<uint8_t>(run_));
  } else {
    for (size_t i = 0; i < run_; ++i) out.push_back(byte_);
  }
  run_ = 0;
}

Bytes repeatPack(const Bytes& data) { return encodeWhole(3, data); }

Bytes encodeStored(const Bytes& data) { return data; }
Bytes encodePacked(const Bytes& data) { return encodeWhole(3, data); }
Bytes encodeSqueezed(const Bytes& data) { return encodeWhole(4, data); }
Bytes encodeFixedCrunched(const Bytes& data) { return encodeWhole(5, data); }
Bytes encodeFixedCrunchedPacked(const Bytes& data) { return encodeWhole(6, data); }
Bytes encodeCrunched(const Bytes& data) { return encodeWhole(8, data); }
Bytes encodeSquashed(const Bytes& data) { return encodeWhole(9, data); }

std::unique_ptr<StreamEncoder> makeStoredEncoder(Bytes& out) { return std::make_unique<StoredEncoder>(out); }
std::unique_ptr<StreamEncoder> makePackedEncoder(Bytes& out) { return std::make_unique<PackedEncoder>(out); }

std::unique_ptr<StreamEncoder> makeEncoder(uint8_t method, Bytes& out) {
  switch (method) {
    case 1:
    case 2: return makeStoredEncoder(out);
    case 3: return makePackedEncoder(out);
    case 4: return makeSqueezedEncoder(out);
    case 5: return makeFixedCrunchedEncoder(out, false);
    case 6: return makeFixedCrunchedEncoder(out, true);
    case 8:
    case 9: return makeLzwEncoder(out, method);
    default: return nullptr;
  }
}

Encoder encoderFor(uint8_t method) {
  switch (method) {
    case 1:
    case 2: return encodeStored;
    case 3: return encodePacked;
    case 4: return encodeSqueezed;
    case 5: return encodeFixedCrunched;
    case 6: return encodeFixedCrunchedPacked;
    case 8: return encodeCrunched;
    case 9: return encodeSquashed;
    default: return nullptr;
  }
}
