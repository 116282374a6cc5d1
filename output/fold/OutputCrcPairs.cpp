// The DOS build folds the output buffer two bytes a step: no tables beyond
// the one the image already carries.
#include "output/Crc16.h"

uint16_t foldOutputCrc16(uint16_t crc, const FarByte* bytes, uint16_t length) {
  return foldCrc16Pairs(crc, bytes, length);
}
