// The host build folds the output buffer eight bytes a step, and on x86-64
// processors with carry-less multiplication 64 bytes a step. Table k holds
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

#if defined(__x86_64__)
// Carry-less multiplication folds whole 16-byte blocks into the blocks
// behind them without changing the remainder modulo the polynomial P =
// x^16 + x^15 + x^2 + 1, until one block is left, whose CRC is the CRC of
// everything up to its end. In memory order the bits of a block are the
// polynomial's coefficients from the highest down (reflected), so a block's
// first 8 bytes H and last 8 bytes L stand for H x^64 + L; moving the block
// d bits on multiplies it by x^d, which is H x^(64+d) + L x^d and is folded
// as H (x^(64+d) mod P) + L (x^d mod P). The product of two reflected
// 64-bit values comes out one bit low, so the constants are taken one power
// lower: x^(63+d) and x^(d-1).
using Block = long long __attribute__((vector_size(16)));

static constexpr uint64_t reflected(uint64_t value) {
  uint64_t result = 0;
  for (int bit = 0; bit < 64; ++bit) result |= (value >> bit & 1u) << (63 - bit);
  return result;
}

// x^power mod P, reflected into 64 bits. P in its plain form, with its x^16.
static constexpr uint32_t PLAIN_POLYNOMIAL = 0x10000u | static_cast<uint32_t>(reflected(CRC16_POLYNOMIAL) >> 48);
static_assert(PLAIN_POLYNOMIAL == 0x18005u);

static constexpr long long powerModP(int power) {
  uint32_t remainder = 1;
  for (int i = 0; i < power; ++i) {
    remainder <<= 1;
    if (remainder & 0x10000u) remainder ^= PLAIN_POLYNOMIAL;
  }
  return static_cast<long long>(reflected(remainder));
}

static constexpr Block FOLD_BY_64_BYTES = {powerModP(64 + 512 - 1), powerModP(512 - 1)};
static constexpr Block FOLD_BY_16_BYTES = {powerModP(64 + 128 - 1), powerModP(128 - 1)};

[[gnu::target("pclmul")]] static inline Block moveOn(Block block, Block constants) {
  return __builtin_ia32_pclmulqdq128(block, constants, 0x00) ^ __builtin_ia32_pclmulqdq128(block, constants, 0x11);
}

static inline Block loadBlock(const uint8_t* bytes) {
  Block block;
  __builtin_memcpy(&block, bytes, sizeof block);
  return block;
}

// For 64 bytes and more: four blocks folded side by side, then into one.
[[gnu::target("pclmul")]] static uint16_t foldCrc16Multiplied(uint16_t crc, const uint8_t* bytes, uint16_t length) {
  Block a = loadBlock(bytes), b = loadBlock(bytes + 16), c = loadBlock(bytes + 32), d = loadBlock(bytes + 48);
  a[0] ^= crc;  // a CRC so far is the same as its two bytes added to the first two
  bytes += 64;
  length = static_cast<uint16_t>(length - 64);
  for (; length >= 64; bytes += 64, length = static_cast<uint16_t>(length - 64)) {
    a = moveOn(a, FOLD_BY_64_BYTES) ^ loadBlock(bytes);
    b = moveOn(b, FOLD_BY_64_BYTES) ^ loadBlock(bytes + 16);
    c = moveOn(c, FOLD_BY_64_BYTES) ^ loadBlock(bytes + 32);
    d = moveOn(d, FOLD_BY_64_BYTES) ^ loadBlock(bytes + 48);
  }
  d ^= moveOn(c ^ moveOn(b ^ moveOn(a, FOLD_BY_16_BYTES), FOLD_BY_16_BYTES), FOLD_BY_16_BYTES);
  for (; length >= 16; bytes += 16, length = static_cast<uint16_t>(length - 16)) {
    d = moveOn(d, FOLD_BY_16_BYTES) ^ loadBlock(bytes);
  }
  uint8_t last[16];
  __builtin_memcpy(last, &d, sizeof last);
  return foldCrc16Sliced(foldCrc16Sliced(0, last, sizeof last), bytes, length);
}

static bool multipliesCarryLess() {
  __builtin_cpu_init();  // this may run before the run-time library's own start-up has asked the processor
  return __builtin_cpu_supports("pclmul");
}

static const bool MULTIPLY_CARRY_LESS = multipliesCarryLess();

uint16_t foldOutputCrc16(uint16_t crc, const FarByte* bytes, uint16_t length) {
  if (MULTIPLY_CARRY_LESS && length >= 64) return foldCrc16Multiplied(crc, bytes, length);
  return foldCrc16Sliced(crc, bytes, length);
}
#else
uint16_t foldOutputCrc16(uint16_t crc, const FarByte* bytes, uint16_t length) {
  return foldCrc16Sliced(crc, bytes, length);
}
#endif
