// The core's arithmetic at values past 15, 16 and 31 bits, where a result
// that leans on the width of int goes wrong. On the host int has 32 bits: a
// byte shifted into bit 15 finds no sign bit there (the core's static
// assertions check that case where int has 16 bits, when scripts/
// check-freestanding compiles the core for the MSP430), but a product of two
// 16-bit values taken as int passes 31 bits, which the sanitizer build
// reports.
#include <gtest/gtest.h>

#include "decode/FixedLzwTables.h"
#include "runbase/LittleEndian.h"

namespace {

TEST(IntegerWidth, WordsFromBytesPastFifteenBits) {
  struct Row {
    uint8_t low, high;
    uint16_t word;
  } rows[] = {{0x34, 0x12, 0x1234}, {0xFF, 0x7F, 0x7FFF}, {0x00, 0x80, 0x8000}, {0xFF, 0xFF, 0xFFFF}};
  for (const Row& row : rows) {
    uint8_t bytes[] = {row.low, row.high};
    EXPECT_EQ(wordOf(row.low, row.high), row.word) << std::hex << row.word;
    EXPECT_EQ(wordAt(bytes), row.word) << std::hex << row.word;
    // Widened, a word from 8000h up keeps its upper half clear.
    EXPECT_EQ(static_cast<uint32_t>(wordAt(bytes)) << 8, uint32_t{row.word} * 256) << std::hex << row.word;
  }
}

TEST(IntegerWidth, DoubleWordsFromBytesPastThirtyOneBits) {
  struct Row {
    uint8_t bytes[4];
    uint32_t doubleWord;
  } rows[] = {
      {{0x78, 0x56, 0x34, 0x12}, 0x12345678u}, {{0x00, 0x80, 0x00, 0x00}, 0x00008000u},
      {{0xFF, 0xFF, 0x00, 0x00}, 0x0000FFFFu}, {{0xFF, 0xFF, 0xFF, 0x7F}, 0x7FFFFFFFu},
      {{0x00, 0x00, 0x00, 0x80}, 0x80000000u}, {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
  };
  for (const Row& row : rows) EXPECT_EQ(doubleWordAt(row.bytes), row.doubleWord) << std::hex << row.doubleWord;
}

// The hash squares a 16-bit sum: bits 6 to 17 of squares up to 0xFFFE0001.
TEST(IntegerWidth, FixedLzwHashOfSumsWhoseSquarePassesThirtyOneBits) {
  struct Row {
    uint16_t prefix;
    uint8_t character;
    uint16_t slot;
  } rows[] = {
      {165, 0x42, 3329},    {0x7FFF, 0x00, 3072}, {0xB504, 0x00, 2976}, {0xB505, 0x00, 392},
      {0xFFFF, 0x00, 2048}, {0xFFFF, 0x01, 0},    {0xFFFF, 0xFF, 880},  {0x0FFF, 0xFF, 624},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fixedLzwHash(row.prefix, row.character), row.slot) << row.prefix << " " << int{row.character};
  }
}

}  // namespace
