// The packer feeds its encoders a file in pieces and stops them early; the
// pieces must not change a byte of what they write. Each method's packed
// data for the whole buffer at once against the same data cut into pieces
// of many sizes, on data whose runs, repeat marks and LZW strings cross the
// cuts.
#include <gtest/gtest.h>

#include "tests/support/TestArchive.h"
#include "tools/common/Encoders.h"

namespace {

Bytes inPieces(uint8_t method, const Bytes& data, size_t pieceSize) {
  Bytes out;
  std::unique_ptr<StreamEncoder> encoder = makeEncoder(method, out);
  bool again = true;
  while (again) {
    for (size_t at = 0; at < data.size(); at += pieceSize)
      encoder->feed(data.data() + at, std::min(pieceSize, data.size() - at));
    again = encoder->endPass();
  }
  EXPECT_EQ(encoder->sizeAtLeast(), out.size());
  return out;
}

// Runs of every length around the limits of both run rules (255 for
// methods 3, 6 and 8; 254 for method 4), of the mark byte and of others.
Bytes runsOfEveryLength() {
  Bytes data;
  for (size_t length : {1, 2, 3, 4, 5, 253, 254, 255, 256, 257, 509, 510, 511, 1000}) {
    data.insert(data.end(), length, 'a');
    data.push_back('b');
    data.insert(data.end(), length, 0x90);
    data.insert(data.end(), length, 0x00);
    data.push_back(0x90);
    data.insert(data.end(), length, 'c');
  }
  return data;
}

TEST(EncoderPieces, AnyCutGivesTheBytesOfTheWholeBuffer) {
  Bytes mixed = sampleText(150000, 7);
  Bytes binary = sampleBinary(120000, 8);
  mixed.insert(mixed.end(), binary.begin(), binary.end());
  Bytes runs = runsOfEveryLength();
  mixed.insert(mixed.end(), runs.begin(), runs.end());
  const std::pair<const char*, Bytes> DATA[] = {
      {"empty", Bytes()},          {"one byte", Bytes{0x90}}, {"runs", runs},
      {"text", sampleText(60000)}, {"mixed", mixed},  // past the LZW dictionaries' clears
  };
  const uint8_t OFFERED[] = {1, 2, 3, 4, 5, 6, 8, 9};
  const size_t PIECES[] = {1, 2, 3, 7, 254, 255, 256, 4096, 65536 + 13};
  for (uint8_t method : OFFERED) {
    for (const auto& [label, data] : DATA) {
      Bytes whole = encoderFor(method)(data);
      for (size_t piece : PIECES) {
        if (piece < 7 && data.size() > 70000) continue;  // byte by byte over the big buffer adds nothing
        EXPECT_EQ(inPieces(method, data, piece), whole)
            << "method " << int{method} << ", " << label << ", pieces of " << piece;
      }
    }
  }
}

// A squeezed member's size is known after counting, before a bit is
// written: the packer stops method 4 there when it cannot win.
TEST(EncoderPieces, SqueezedKnowsItsExactSizeAfterCounting) {
  for (const Bytes& data : {sampleText(30000, 3), runsOfEveryLength(), Bytes()}) {
    Bytes out;
    std::unique_ptr<StreamEncoder> encoder = makeEncoder(4, out);
    encoder->feed(data.data(), data.size());
    ASSERT_TRUE(encoder->endPass());
    uint64_t promised = encoder->sizeAtLeast();
    encoder->feed(data.data(), data.size());
    EXPECT_FALSE(encoder->endPass());
    EXPECT_EQ(out.size(), promised);
    EXPECT_EQ(out, encodeSqueezed(data));
  }
}

}  // namespace
