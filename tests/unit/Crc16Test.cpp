#include <gtest/gtest.h>

#include "output/OutputBuffer.h"
#include "tools/common/ArchiveFormat.h"

TEST(Crc16, CheckValues) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const uint8_t letters[] = {'a', 'b', 'c'};
  EXPECT_EQ(updateCrc16(uint16_t{0}, digits, 9), 0xBB3D);
  EXPECT_EQ(updateCrc16(uint16_t{0}, letters, 3), 0x9738);
  EXPECT_EQ(CRC16_TABLE[0], 0x0000);
  EXPECT_EQ(CRC16_TABLE[1], 0xC0C1);
  EXPECT_EQ(CRC16_TABLE[128], 0xA001);
  EXPECT_EQ(CRC16_TABLE[255], 0x4040);
}

TEST(Crc16, FoldedInPiecesEqualsWhole) {
  Bytes data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  uint16_t whole = crc16(data);
  uint16_t pieces = 0;
  for (size_t at = 0; at < data.size(); at += 4099) {
    uint16_t length = static_cast<uint16_t>(std::min<size_t>(4099, data.size() - at));
    pieces = updateCrc16(pieces, data.data() + at, length);
  }
  EXPECT_EQ(pieces, whole);
}

// The faster folds of the output buffer against the byte-by-byte reference,
// at every length and alignment that their loops treat apart.
TEST(Crc16, PairsAndSlicesEqualTheReference) {
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 3) * 7);
  for (uint16_t start : {uint16_t{0}, uint16_t{1}, uint16_t{3}}) {
    for (uint16_t length = 0; length < 40; ++length) {
      for (uint16_t seed : {uint16_t{0}, uint16_t{0xBEEF}}) {
        uint16_t expected = updateCrc16(seed, data.data() + start, length);
        EXPECT_EQ(foldCrc16Pairs(seed, data.data() + start, length), expected) << start << " " << length;
        EXPECT_EQ(foldCrc16Sliced(seed, data.data() + start, length), expected) << start << " " << length;
      }
    }
  }
  EXPECT_EQ(foldCrc16Sliced(0, data.data(), 1000), crc16(data));
  EXPECT_EQ(foldCrc16Pairs(0, data.data(), 999), crc16(data.data(), 999));
}

// The host's fold of the output buffer (on x86-64 by carry-less
// multiplication from 64 bytes on), around the lengths where its loops hand
// over to each other, up to a full /T buffer.
TEST(Crc16, OutputFoldEqualsTheReference) {
  Bytes data(65024 + 3);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 3) * 7 + (i >> 11));
  std::vector<uint16_t> lengths;
  for (uint16_t length = 0; length < 300; ++length) lengths.push_back(length);
  for (int length : {1023, 1024, 1025, 36863, 36864, 65024}) lengths.push_back(static_cast<uint16_t>(length));
  for (uint16_t start : {uint16_t{0}, uint16_t{1}, uint16_t{3}}) {
    for (uint16_t length : lengths) {
      for (uint16_t seed : {uint16_t{0}, uint16_t{0xBEEF}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(foldOutputCrc16(seed, data.data() + start, length), updateCrc16(seed, data.data() + start, length))
            << start << " " << length << " " << seed;
      }
    }
  }
}
