// The variable-width LZW of methods 8 (crunched) and 9 (squashed): crafted
// code streams through the whole program on the in-memory DOS, damaged streams,
// and the packer's encoders round-tripped through the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "tests/unit/LzwCodeStream.h"
#include "tests/unit/MemoryDosRunSupport.h"
#include "tools/common/Encoders.h"

namespace {

const std::string NAME = "LZW.DAT";
const std::string INVALID_CODES = "\a - ERROR: invalid file codes";

std::vector<unsigned> repeated(unsigned code, size_t times, std::initializer_list<unsigned> then = {}) {
  std::vector<unsigned> codes(times, code);
  codes.insert(codes.end(), then.begin(), then.end());
  return codes;
}

Bytes join(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes crunched(const Bytes& codes) { return join(Bytes{12}, codes); }

std::string methodName(const testing::TestParamInfo<uint8_t>& method) {
  return method.param == 8 ? "Crunched" : "Squashed";
}

std::string verbOf(uint8_t method) { return method == 8 ? "UnCrunch" : "UnSquash"; }

Bytes packedFor(uint8_t method, const Bytes& codes) { return method == 8 ? crunched(codes) : codes; }

MemoryDosResult runMember(uint8_t method, const Bytes& packed, const Bytes& original, const std::string& tail = "",
                          const MemoryDosSetup& setup = {}) {
  return runArchive(ArchiveBuilder().member(method, NAME, packed, original).end().bytes(), tail, setup);
}

void expectDecodes(uint8_t method, const Bytes& packed, const Bytes& expected, const std::string& what) {
  MemoryDosResult result = runMember(method, packed, expected);
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(verbOf(method), NAME)) << what;
  EXPECT_EQ(result.exitCode, 0) << what;
  EXPECT_TRUE(result.files.at(NAME) == expected) << what;
  EXPECT_TRUE(result.times.at(NAME).stamped) << what;
}

struct CraftedCase {
  const char* what;
  Bytes codes;  // the code stream, without method 8's header byte
  Bytes expected;
};

// Streams whose meaning does not depend on the method: both decode them the
// same way (no repeat marks in them, no width above 12 bits).
std::vector<CraftedCase> craftedCases() {
  const std::string a257(257, 'a');
  return {
      {"three roots", CodeStream().put({'A', 'B', 'C'}).bytes(), bytesOf("ABC")},
      {"a string made by the code before", CodeStream().put({'A', 'B', 257}).bytes(), bytesOf("ABAB")},
      // 257 is nextFreeCode when it comes: the previous string and its first character.
      {"the code equal to nextFreeCode", CodeStream().put({'a', 257}).bytes(), bytesOf("aaa")},
      {"a code above nextFreeCode", CodeStream().put({'a', 'b', 300}).bytes(), bytesOf("abbb")},
      // After a clear in first place the first code makes no entry, so "ab"
      // lands in 256 and 257 is "bc"; numbered from 257, it would be "ab".
      {"a clear code first", CodeStream().clear().put({'a', 'b', 'c', 257}).bytes(), bytesOf("abcbc")},
      // "cd" lands in 256, and 257 is "de" again, no longer "ab".
      {"a clear code in the middle", CodeStream().put({'a', 'b', 'c'}).clear().put({'d', 'e', 257}).bytes(),
       bytesOf("abcdede")},
      {"clear codes in a row", CodeStream().put('a').clear().clear().put({'b', 257}).bytes(), bytesOf("abbb")},
      // With a clear first, slot 511 is made by the 257th code, the first of
      // the 33rd group: the other seven codes' worth of ones are skipped,
      // and 511 ("aa") and 'b' come as 10-bit codes.
      {"the width step after slot 511", CodeStream().clear().put('a', 257).newGroup(10).put({511, 'b'}).bytes(),
       bytesOf(a257 + "aab")},
      {"two 9-bit codes from three bytes", CodeStream().put({'a', 'b'}).bytes(), bytesOf("ab")},
      // 256 codes reach width 10; a lone byte holds no 10-bit code.
      {"a single byte at width 10", join(CodeStream().put('a', 256).bytes(), Bytes{0x5A}),
       bytesOf(std::string(256, 'a'))},
      {"an empty stream", {}, {}},
  };
}

class LzwCrafted : public testing::TestWithParam<uint8_t> {};

TEST_P(LzwCrafted, StreamsDecodeToTheirStrings) {
  for (const CraftedCase& row : craftedCases()) {
    expectDecodes(GetParam(), packedFor(GetParam(), row.codes), row.expected, row.what);
  }
}

// Once the last slot is made the width stays and no entry is made: 8191
// (method 9) or 4095 (method 8) keeps its "aa", the roots 0 and 1 keep their
// suffixes (an entry past the end of the prefix table would land on them),
// and the codes after it are still read at the largest width.
TEST_P(LzwCrafted, FullDictionaryMakesNoMoreEntries) {
  uint8_t method = GetParam();
  unsigned largestWidth = method == 8 ? 12 : 13;
  unsigned lastSlot = (1u << largestWidth) - 1;
  size_t filling = lastSlot - 255;  // the first code, and one per slot from 256
  Bytes codes = growingStream(repeated('a', filling, {lastSlot, 0, 1, 'z', lastSlot}), largestWidth).bytes();
  Bytes expected = join(Bytes(filling, 'a'), Bytes{'a', 'a', 0, 1, 'z', 'a', 'a'});
  expectDecodes(method, packedFor(method, codes), expected, "full dictionary");
}

// After slot 4,095 method 9 reads 13-bit codes; one of them fits in the two
// bytes of a short last group.
TEST(Lzw, ShortLastGroupAt13Bits) {
  Bytes codes = growingStream(repeated('a', 3840, {'z'}), 13).bytes();
  Bytes head = growingStream(repeated('a', 3840), 13).bytes();
  ASSERT_EQ(codes.size(), head.size() + 2);
  expectDecodes(9, codes, join(Bytes(3840, 'a'), bytesOf("z")), "one 13-bit code in two bytes");
}

INSTANTIATE_TEST_SUITE_P(Methods, LzwCrafted, testing::Values(uint8_t{8}, uint8_t{9}), methodName);

// The repeat expansion runs on across strings: a mark ending one string
// takes its count from the next.
TEST(Lzw, Method8ExpandsRepeatsAcrossStrings) {
  struct Row {
    const char* what;
    Bytes codes;
    Bytes expected;
  };
  const std::vector<Row> rows = {
      {"mark and count as codes of their own", CodeStream().put({'X', 0x90, 0x05}).bytes(), bytesOf("XXXXX")},
      // 257 is "X" 0x90: its mark takes the count 4 of the next code.
      {"a mark at the end of a string", CodeStream().put({'X', 0x90, 0x03, 257, 0x04}).bytes(), bytesOf("XXXXXXX")},
      {"an escaped mark", CodeStream().put({'X', 0x90, 0x00, 'Y'}).bytes(), Bytes{'X', 0x90, 'Y'}},
      {"a mark first", CodeStream().put({0x90, 0x03, 'Y'}).bytes(), Bytes{0, 0, 'Y'}},
  };
  for (const Row& row : rows) expectDecodes(8, crunched(row.codes), row.expected, row.what);
  // Method 9 has no expansion.
  expectDecodes(9, rows[0].codes, Bytes{'X', 0x90, 0x05}, "method 9");
}

TEST(Lzw, EmptyMembersDecodeToNothing) {
  expectDecodes(8, {}, {}, "method 8 without its header byte");
  expectDecodes(8, {12}, {}, "method 8, the header byte alone");
  expectDecodes(9, {}, {}, "method 9");
}

// What every invalid stream must do: the bell, the message behind the
// announce line, one error, and the end of the run; the buffer is not
// written and the file is not stamped, and the member behind is not reached.
void expectInvalid(uint8_t method, const Bytes& packed, const std::string& what, const Bytes& before = {}) {
  ArchiveBuilder archive;
  if (!before.empty()) archive.member(9, "FIRST.DAT", encodeSquashed(before), before);
  archive.member(method, NAME, packed, bytesOf("x")).stored("NEXT.TXT", bytesOf("next")).end();
  MemoryDosResult result = runArchive(archive.bytes());
  std::string head = memoryDosRunStart() + (before.empty() ? "" : announceLine("UnSquash", "FIRST.DAT"));
  EXPECT_EQ(result.standardOutput, head + announceLine(verbOf(method), NAME) + INVALID_CODES) << what;
  EXPECT_EQ(result.exitCode, 1) << what;
  EXPECT_EQ(result.files.at(NAME), Bytes{}) << what;
  EXPECT_FALSE(result.times[NAME].stamped) << what;
  EXPECT_EQ(result.files.count("NEXT.TXT"), 0u) << what;
}

TEST(LzwInvalid, Method8HeaderByteMustBe12) {
  Bytes codes = CodeStream().put({'a', 'b'}).bytes();
  for (uint8_t header : {uint8_t{11}, uint8_t{13}, uint8_t{0}}) {
    expectInvalid(8, join(Bytes{header}, codes), "header byte " + std::to_string(header));
  }
}

TEST(LzwInvalid, RunawayChainsAreInvalidCodes) {
  struct Row {
    const char* what;
    Bytes codes;
    Bytes before;  // a member decoded first, whose entries stay in the tables
  };
  const std::vector<Row> rows = {
      // 258 comes above nextFreeCode and becomes the previous code, so the
      // entry 'b' makes in slot 258 has 258 itself as prefix.
      {"a chain that loops on itself", CodeStream().put({'a', 258, 'b', 258}).bytes(), {}},
      // 300 is never made: the code equal to nextFreeCode then walks it.
      {"a chain into a slot never written", CodeStream().put({'a', 300, 258}).bytes(), {}},
      // Slot 400 holds an entry of the member before, not of this one.
      {"a chain into a slot of the member before", CodeStream().put({'a', 400, 258}).bytes(), sampleText(20000, 5)},
  };
  for (uint8_t method : {uint8_t{8}, uint8_t{9}}) {
    for (const Row& row : rows) {
      expectInvalid(method, packedFor(method, row.codes), std::string(row.what) + ", method " + std::to_string(method),
                    row.before);
    }
  }
}

// Without a password the groups come straight from the input window; with
// one every byte goes through the descrambling, and the output is the same.
TEST(Lzw, ScrambledMembersDecodeAsPlainOnes) {
  Bytes data = join(sampleText(30000, 2), sampleBinary(30000, 3));
  for (uint8_t method : {uint8_t{8}, uint8_t{9}}) {
    Bytes packed = encoderFor(method)(data);
    Bytes scrambled = packed;
    scramble(scrambled, foldPassword("Secret"));
    MemoryDosResult result = runMember(method, scrambled, data, " /GSecret");
    EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(verbOf(method), NAME)) << int{method};
    EXPECT_EQ(result.exitCode, 0) << int{method};
    EXPECT_TRUE(result.files.at(NAME) == data) << int{method};
  }
}

// A flush that the console refuses under /P stops the decoder at once:
// nothing after it is typed, and the member's CRC no longer matches. (Into
// a file, any refused write is the write error with letter F.)
TEST(Lzw, RefusedFlushStopsTheDecoder) {
  Bytes data = sampleText(5000, 9);
  for (uint8_t method : {uint8_t{8}, uint8_t{9}}) {
    MemoryDosSetup setup;
    setup.largestBlockParagraphs = 2;
    setup.standardOutputIsDevice = true;
    setup.recordCalls = true;
    Bytes packed = encoderFor(method)(data);
    MemoryDosResult reference = runMember(method, packed, data, " /P", setup);
    auto firstFlush = std::find_if(reference.calls.begin(), reference.calls.end(),
                                   [](const MemoryDosCallRecord& call) { return call.fromBlock; });
    ASSERT_NE(firstFlush, reference.calls.end());
    setup.faultAnyCall = true;
    setup.faultKind = FaultKind::ERROR;
    setup.faultIndex = static_cast<uint32_t>(firstFlush - reference.calls.begin());
    MemoryDosResult result = runMember(method, packed, data, " /P", setup);
    EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(verbOf(method), NAME) + CRLF +
                                         "\a - WARNING: file CRC does not match!")
        << int{method};
    EXPECT_EQ(result.exitCode, 1) << int{method};
  }
}

// The codes of a method-8 or method-9 stream, read by the format's rules
// (group sizes, width steps, clear codes), to see what the encoder wrote.
std::vector<unsigned> codesOf(const Bytes& stream, unsigned largestWidth) {
  std::vector<unsigned> codes;
  size_t bit = 0;
  unsigned width = 9;
  size_t groupStart = 0;
  unsigned nextFree = 257;
  bool first = true;
  auto newGroup = [&](unsigned newWidth) {
    if (bit != groupStart) bit = groupStart + 8 * width;
    groupStart = bit;
    width = newWidth;
  };
  while (bit + width <= 8 * stream.size()) {
    unsigned code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) code |= (stream[bit / 8] >> (bit % 8) & 1u) << i;
    codes.push_back(code);
    if (bit - groupStart == 8 * width) groupStart = bit;
    if (code == CLEAR) {
      nextFree = 256;
      newGroup(9);
    } else if (first) {
      first = false;
    } else if (nextFree < 1u << largestWidth && ++nextFree == 1u << width && width < largestWidth) {
      newGroup(width + 1);
    }
  }
  return codes;
}

struct RoundTripInput {
  const char* what;
  Bytes data;
};

std::vector<RoundTripInput> roundTripInputs() {
  Bytes marks;
  for (int i = 0; i < 3000; ++i) marks.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0x90 : i));
  return {
      {"empty", {}},
      {"one byte", {'x'}},
      {"one repeat mark", {0x90}},
      {"text", sampleText(20000)},
      {"binary", sampleBinary(20000)},
      {"repeat marks", join(marks, Bytes(500, 0x90))},
      {"long runs", join(join(Bytes(70000, 'a'), Bytes(300, 0x90)), Bytes(1000, 0))},
      {"more than 65,536 bytes", sampleText(100000, 7)},
      // Text fills the dictionary; noise behind it makes the ratio fall.
      {"a full dictionary, then a clear", join(sampleText(150000, 4), sampleBinary(150000, 6))},
  };
}

class LzwRoundTrip : public testing::TestWithParam<uint8_t> {};

TEST_P(LzwRoundTrip, DecodesWhatThePackerWrote) {
  uint8_t method = GetParam();
  for (const RoundTripInput& input : roundTripInputs()) {
    Bytes packed = encoderFor(method)(input.data);
    for (const BufferSetup& setup : bufferSetups()) {
      MemoryDosResult result = runMember(method, packed, input.data, "", setup.setup);
      std::string what = std::string(input.what) + ", " + setup.what;
      EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(verbOf(method), NAME)) << what;
      EXPECT_EQ(result.exitCode, 0) << what;
      EXPECT_TRUE(result.files.at(NAME) == input.data) << what;
    }
  }
}

TEST_P(LzwRoundTrip, EncoderClearsAFullDictionaryWhenTheRatioFalls) {
  uint8_t method = GetParam();
  const std::vector<RoundTripInput> inputs = roundTripInputs();
  Bytes packed = encoderFor(method)(inputs.back().data);
  std::vector<unsigned> codes =
      codesOf(method == 8 ? Bytes(packed.begin() + 1, packed.end()) : packed, method == 8 ? 12 : 13);
  EXPECT_NE(std::count(codes.begin(), codes.end(), CLEAR), 0);
}

INSTANTIATE_TEST_SUITE_P(Methods, LzwRoundTrip, testing::Values(uint8_t{8}, uint8_t{9}), methodName);

}  // namespace
