#include "tools/common/Encoders.h"

constexpr uint8_t MARK = 0x90;
constexpr size_t LONGEST_RUN = 255;
constexpr size_t SHORTEST_WORTHWHILE_RUN = 4;  // X MARK n takes three bytes

std::optional<Bytes> encodeStored(const Bytes& data) { return data; }

// A run repeats the byte that came as itself just before its mark, so every
// run starts with a literal; a literal MARK is written MARK 0, and runs of
// MARK stay escaped one by one (after an escape a run would repeat 0x00).
Bytes repeatPack(const Bytes& data) {
  Bytes packed;
  packed.reserve(data.size() + data.size() / 64 + 16);
  size_t i = 0;
  while (i < data.size()) {
    uint8_t byte = data[i];
    if (byte == MARK) {
      packed.push_back(MARK);
      packed.push_back(0);
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == byte && run < LONGEST_RUN) ++run;
    packed.push_back(byte);
    if (run >= SHORTEST_WORTHWHILE_RUN) {
      packed.push_back(MARK);
      packed.push_back(static_cast<uint8_t>(run));
      i += run;
    } else {
      ++i;
    }
  }
  return packed;
}

std::optional<Bytes> encodePacked(const Bytes& data) { return repeatPack(data); }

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
