// The core's CRC-16 for blocks of any host size: the sliced fold of
// output/Crc16.h, fed in pieces that its 16-bit length can hold.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "output/Crc16.h"

inline uint16_t crc16(const uint8_t* bytes, size_t length, uint16_t crc = 0) {
  // A multiple of 8, so that every piece but the last folds in whole steps.
  constexpr size_t PIECE = 0xFFF8;
  while (length > 0) {
    size_t piece = length < PIECE ? length : PIECE;
    crc = foldCrc16Sliced(crc, bytes, static_cast<uint16_t>(piece));
    bytes += piece;
    length -= piece;
  }
  return crc;
}
