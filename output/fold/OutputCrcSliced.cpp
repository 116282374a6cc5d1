// The host build folds the output buffer eight bytes a step. Table k holds
// the CRC of byte i followed by k zero bytes, so the eight bytes of a step
// are folded independently and XORed: the CRC itself only reaches the first
// two of them.
#include "output/Crc16.h"

struct SlicedCrc16Tables {
  uint16_t entries[8][256];
};

static constexpr SlicedCrc16Tables makeSlicedTables() {
  SlicedCrc16Tables tables{};
  fillCrc16Table(tables.entries[0]);
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) {
      uint16_t previous = tables.entries[k - 1][i];
      tables.entries[k][i] = static_cast<uint16_t>((previous >> 8) ^ tables.entries[0][previous & 0xFF]);
    }
  }
  return tables;
}

static constexpr SlicedCrc16Tables SLICED = makeSlicedTables();

uint16_t foldCrc16Sliced(uint16_t crc, const uint8_t* bytes, uint16_t length) {
  const auto& t = SLICED.entries;
  for (; length >= 8; bytes += 8, length = static_cast<uint16_t>(length - 8)) {
    crc = static_cast<uint16_t>(t[7][(crc ^ bytes[0]) & 0xFF] ^ t[6][((crc >> 8) ^ bytes[1]) & 0xFF] ^ t[5][bytes[2]] ^
                                t[4][bytes[3]] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]]);
  }
  return updateCrc16(crc, bytes, length);
}

uint16_t foldOutputCrc16(uint16_t crc, const FarByte* bytes, uint16_t length) {
  return foldCrc16Sliced(crc, bytes, length);
}
