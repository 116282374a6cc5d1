// The fixed 12-bit LZW of methods 5 and 6: the string table the decoder
// builds, crafted code streams on the in-memory DOS, method 7's refusal, and the
// packer's encoders of methods 4, 5 and 6 round-tripped through the program.
#include <gtest/gtest.h>

#include <vector>

#include "decode/FixedLzwTables.h"
#include "decode/TableArea.h"
#include "tests/unit/MemoryDosRunSupport.h"
#include "tools/common/Encoders.h"

namespace {

const std::string NAME = "LZ.DAT";
const std::string CRC_WARNING = "\a - WARNING: file CRC does not match!";

Bytes join(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

const FixedLzwEntry& slotAt(uint16_t slot) { return tableArea.fixedLzw.slots[slot]; }

// The slot that holds the string (prefix, character), or NO_CODE.
uint16_t slotOf(uint16_t prefix, uint8_t character) {
  for (uint16_t slot = 0; slot < FIXED_LZW_SLOTS; ++slot) {
    if (slotAt(slot).inUse != 0 && slotAt(slot).prefix == prefix && slotAt(slot).character == character) return slot;
  }
  return NO_CODE;
}

uint16_t characterSlot(uint8_t character) {
  rebuildFixedLzwTable();
  return slotOf(NO_CODE, character);
}

// Where the first string added to a fresh table lands.
uint16_t firstStringSlot(uint16_t prefix, uint8_t character) {
  rebuildFixedLzwTable();
  insertString(prefix, character);
  return slotOf(prefix, character);
}

TEST(FixedLzwTable, SingleCharactersTakeTheirSlots) {
  struct Row {
    uint8_t character;
    uint16_t slot;
  };
  // 0x41 finds its hash slot 64 held by 0x02; 0xF2 finds 4,043 held by 0xB8
  // and probing starts at (4,043 + 101) mod 4,096 = 48.
  for (Row row : {Row{0x00, 2048}, Row{0x01, 0}, Row{0x02, 64}, Row{0x41, 165}, Row{0xB8, 4043}, Row{0xF2, 48}}) {
    EXPECT_EQ(characterSlot(row.character), row.slot) << int{row.character};
  }
  rebuildFixedLzwTable();
  int probed = 0;
  for (unsigned character = 0; character <= 0xFF; ++character) {
    probed += slotAt(fixedLzwHash(NO_CODE, static_cast<uint8_t>(character))).character != character;
  }
  EXPECT_EQ(probed, 8);
  EXPECT_EQ(fixedLzwFreeSlots(), 3840);
  uint16_t freeSlot = 1;
  EXPECT_EQ(slotAt(freeSlot).inUse, 0);
  EXPECT_EQ(slotAt(freeSlot).character, FREE_CHARACTER);
}

// "AB" hashes (x = 0x08E7) to slot 3,329, which character 0xE8 holds; that
// slot ends its chain, so "AB" goes 101 slots on and is linked from it.
TEST(FixedLzwTable, StringsHashFromPrefixSlotAndCharacter) {
  EXPECT_EQ(fixedLzwHash(165, 0x42), 3329);
  EXPECT_EQ(firstStringSlot(165, 0x42), 3430);
  EXPECT_EQ(slotAt(3329).character, 0xE8);
  EXPECT_EQ(slotAt(3329).link, 3430);
  EXPECT_EQ(slotAt(3430).link, NO_CODE);
  EXPECT_EQ(fixedLzwFreeSlots(), 3839);
}

// Two codes in three bytes, most significant bits first; an odd last code
// in two bytes whose low four bits are padding.
Bytes codeStream(const std::vector<uint16_t>& codes, uint8_t padding = 0) {
  Bytes packed;
  for (size_t i = 0; i < codes.size(); i += 2) {
    uint16_t second = i + 1 < codes.size() ? codes[i + 1] : 0;
    packed.push_back(static_cast<uint8_t>(codes[i] >> 4));
    packed.push_back(static_cast<uint8_t>((codes[i] & 0x0F) << 4 | (i + 1 < codes.size() ? second >> 8 : padding)));
    if (i + 1 < codes.size()) packed.push_back(static_cast<uint8_t>(second));
  }
  return packed;
}

Bytes withoutLastByte(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

MemoryDosResult runCrunched(uint8_t method, const Bytes& packed, const Bytes& original) {
  return runArchive(ArchiveBuilder().member(method, NAME, packed, original).end().bytes());
}

std::string verbOf(uint8_t method) { return method == 5 ? "uncrunch" : method == 6 ? "unCrunch" : "Uncrunch"; }

void expectDecodes(uint8_t method, const Bytes& packed, const Bytes& expected, const std::string& what) {
  MemoryDosResult result = runCrunched(method, packed, expected);
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(verbOf(method), NAME)) << what;
  EXPECT_EQ(result.exitCode, 0) << what;
  EXPECT_EQ(result.files.at(NAME), expected) << what;
}

TEST(FixedLzwCodes, CraftedStreamsDecode) {
  uint16_t a = characterSlot('A'), b = characterSlot('B'), c = characterSlot('C');
  uint16_t aa = firstStringSlot(a, 'A');  // hash slot 3,258 is held, so probed
  uint16_t ab = firstStringSlot(a, 'B');
  struct Row {
    const char* what;
    Bytes packed;
    Bytes expected;
  };
  const std::vector<Row> cases = {
      {"no data", {}, {}},
      {"odd count: two bytes, padding ignored", codeStream({a, b, c}, 0x0F), bytesOf("ABC")},
      {"a string added by the step before", codeStream({a, b, ab}), bytesOf("ABAB")},
      // The second code names the string it defines itself: "A" + "A".
      {"the code being defined", codeStream({a, aa, aa}), bytesOf("AAAAA")},
      {"a first code naming a free slot", codeStream({1, b}), bytesOf("?B")},
      {"data ending inside a code", Bytes{static_cast<uint8_t>(a >> 4)}, {}},
      {"data ending inside the third code", withoutLastByte(codeStream({a, b, c})), bytesOf("AB")},
  };
  for (const Row& row : cases) expectDecodes(5, row.packed, row.expected, row.what);
}

// 'A' 0x90 0x05: method 6 expands it to five 'A', method 5 leaves it.
TEST(FixedLzwCodes, OnlyMethod6ExpandsRuns) {
  Bytes packed = codeStream({characterSlot('A'), characterSlot(0x90), characterSlot(0x05)});
  expectDecodes(5, packed, Bytes{'A', 0x90, 0x05}, "method 5");
  expectDecodes(6, packed, bytesOf("AAAAA"), "method 6");
}

// Damaged data can chain a slot to itself: the first code names the free
// slot 113, and the string (113, 0xF2) then hashes into slot 113 itself.
TEST(FixedLzwCodes, LoopingPrefixChainAbortsTheRun) {
  const uint16_t loop = 113;
  const uint8_t character = 0xF2;
  ASSERT_EQ(firstStringSlot(loop, character), loop);
  Bytes packed = codeStream({loop, characterSlot(character), loop});
  for (uint8_t method : {uint8_t{5}, uint8_t{6}}) {
    Bytes archive = ArchiveBuilder()
                        .stored("A.TXT", bytesOf("a"))
                        .member(method, NAME, packed, bytesOf("x"))
                        .stored("B.TXT", bytesOf("b"))
                        .end()
                        .bytes();
    MemoryDosResult result = runArchive(archive);
    EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(" Extract", "A.TXT") +
                                         announceLine(verbOf(method), NAME) + "\r\nAbort: Stack overflow")
        << int{method};
    EXPECT_EQ(result.exitCode, 1) << int{method};
    EXPECT_EQ(result.files.at(NAME), Bytes{}) << int{method};  // the buffer is not written
    EXPECT_FALSE(result.times[NAME].stamped) << int{method};
    EXPECT_EQ(result.files.count("B.TXT"), 0u) << int{method};
  }
}

// Method 7 reads nothing: the file stays empty, and its CRC, 0, is checked.
TEST(Format7, IsRefusedAndLeavesAnEmptyFile) {
  const Bytes data = bytesOf("never decoded");
  for (uint16_t storedCrc : {uint16_t{0}, crc16(data)}) {
    MemberRecord record;
    record.method = 7;
    record.setName(NAME);
    record.packedSize = static_cast<uint32_t>(data.size());
    record.crc = storedCrc;
    record.date = (44 << 9) | (6 << 5) | 15;
    Bytes archive = ArchiveBuilder().member(record, data).stored("NEXT.TXT", bytesOf("next")).end().bytes();
    MemoryDosResult result = runArchive(archive);
    std::string verdict = storedCrc == 0 ? "" : CRC_WARNING;
    EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine("Uncrunch", NAME) +
                                         "\r\narchive format 7 not yet supported" + verdict +
                                         announceLine(" Extract", "NEXT.TXT"));
    EXPECT_EQ(result.exitCode, storedCrc == 0 ? 0 : 1);
    EXPECT_EQ(result.files.at(NAME), Bytes{});
    EXPECT_TRUE(result.times.at(NAME).stamped);
    EXPECT_EQ(result.files.at("NEXT.TXT"), bytesOf("next"));
  }
}

// After 3,840 strings no more are added, and decoding goes on against the
// full table: the table is full at the end of this member and the output
// still matches.
TEST(FixedLzwTable, FullTableKeepsDecoding) {
  Bytes data = join(sampleBinary(40000, 3), sampleText(40000, 4));
  Bytes packed = encodeFixedCrunched(data);
  expectDecodes(5, packed, data, "full table");
  EXPECT_EQ(fixedLzwFreeSlots(), 0);
  size_t used = 0;
  for (uint16_t slot = 0; slot < FIXED_LZW_SLOTS; ++slot) used += slotAt(slot).inUse;
  EXPECT_EQ(used, FIXED_LZW_SLOTS);
}

struct RoundTripInput {
  const char* what;
  Bytes data;
};

std::vector<RoundTripInput> roundTripInputs() {
  Bytes allValues;
  for (int i = 0; i < 512; ++i) allValues.push_back(static_cast<uint8_t>(i));
  // Counts that grow like the Fibonacci numbers give the deepest Huffman
  // tree for their total: codes of 20 bits and more.
  Bytes skewed;
  for (uint32_t k = 0, count = 1, next = 1; k < 24; ++k, std::swap(count, next), next += count) {
    skewed.insert(skewed.end(), count, static_cast<uint8_t>(0x41 + k));
  }
  return {
      {"empty", {}},
      {"one byte", {'x'}},
      {"one 0x90", {0x90}},
      {"opens with a run of 0x00", join(Bytes(600, 0), sampleText(100))},
      {"text", sampleText(5000)},
      {"binary with 0x90 runs", sampleBinary(30000)},
      {"runs across 65,535 bytes", join(join(Bytes(70000, 'a'), Bytes(300, 0x90)), Bytes(70000, 0))},
      {"every byte value", allValues},
      {"larger than the output buffer", sampleText(100000, 7)},
      {"skewed counts", skewed},
  };
}

class PackerRoundTrip : public testing::TestWithParam<uint8_t> {};

// What the packer's encoder writes, the program decodes to the same bytes.
TEST_P(PackerRoundTrip, DecodesWhatThePackerWrote) {
  uint8_t method = GetParam();
  std::string verb = method == 4 ? "unSqueez" : verbOf(method);
  std::vector<RoundTripInput> inputs = roundTripInputs();
  for (const BufferSetup& setup : bufferSetups()) {
    for (const RoundTripInput& input : inputs) {
      Bytes packed = encoderFor(method)(input.data);
      MemoryDosResult result =
          runArchive(ArchiveBuilder().member(method, NAME, packed, input.data).end().bytes(), "", setup.setup);
      std::string what = std::string(input.what) + ", " + setup.what;
      EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(verb, NAME)) << what;
      EXPECT_EQ(result.exitCode, 0) << what;
      EXPECT_TRUE(result.files.at(NAME) == input.data) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, PackerRoundTrip, testing::Values(uint8_t{4}, uint8_t{5}, uint8_t{6}),
                         [](const testing::TestParamInfo<uint8_t>& param) {
                           return "Method" + std::to_string(param.param);
                         });

}  // namespace
