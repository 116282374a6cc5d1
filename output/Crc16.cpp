/*
 * Supplies the CRC table, built by fillCrc16Table in either case: at run time on 16-bit DOS, where
 * a fold before prepareCrc16Table would read zeros, elsewhere during compilation.
 */
#include "output/Crc16.h"

#if defined(MELDIX_DOS16)

uint16_t CRC16_TABLE[256];

void prepareCrc16Table() { fillCrc16Table(CRC16_TABLE); }

#else

// Wraps the array because a function cannot return a bare one.
struct Crc16Table {
  uint16_t entries[256];
};

static constexpr Crc16Table makeCrc16Table() {
  Crc16Table table{};
  fillCrc16Table(table.entries);
  return table;
}

// Computed by the compiler and written out as a constant.
static constexpr Crc16Table CRC16_VALUES = makeCrc16Table();
#define CRC16_ENTRY(i) CRC16_VALUES.entries[i]
#define CRC16_ROW(i)                                                                                                  \
  CRC16_ENTRY(i), CRC16_ENTRY(i + 1), CRC16_ENTRY(i + 2), CRC16_ENTRY(i + 3), CRC16_ENTRY(i + 4), CRC16_ENTRY(i + 5), \
      CRC16_ENTRY(i + 6), CRC16_ENTRY(i + 7)
// Four rows of 8 make 32 entries, so CRC16_BLOCK(32) covers 32 to 63.
#define CRC16_BLOCK(i) CRC16_ROW(i), CRC16_ROW(i + 8), CRC16_ROW(i + 16), CRC16_ROW(i + 24)
constexpr uint16_t CRC16_TABLE[256] = {CRC16_BLOCK(0),   CRC16_BLOCK(32),  CRC16_BLOCK(64),  CRC16_BLOCK(96),
                                       CRC16_BLOCK(128), CRC16_BLOCK(160), CRC16_BLOCK(192), CRC16_BLOCK(224)};
// Entry 128 is the polynomial itself: seven shifts bring its one bit to the bottom, the eighth
// XORs.
static_assert(CRC16_TABLE[1] == 0xC0C1 && CRC16_TABLE[128] == 0xA001 && CRC16_TABLE[255] == 0x4040);

#endif
