// The 8086 program folds the output buffer with a loop of its own in
// Helpers.S: a table step a byte with the CRC, the pointer, the count and the
// table's index each in a register, where the compiled pairs fold kept most
// of them in memory (about 237 clocks a byte on the 8088 against about 115).
// It takes the same table as every other fold.
#include "output/Crc16.h"

extern "C" uint16_t meldixFoldCrc16(uint16_t crc, const FarByte* bytes, uint16_t length, const uint16_t* table);

uint16_t foldOutputCrc16(uint16_t crc, const FarByte* bytes, uint16_t length) {
  return meldixFoldCrc16(crc, bytes, length, CRC16_TABLE);
}
