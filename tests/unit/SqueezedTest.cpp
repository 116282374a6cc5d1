// The squeezed decoder (method 4) on the in-memory DOS, fed with hand-built trees
// and bit streams: its repeat rule, the node-count limit, the end of the bit
// stream, damaged trees and the write error at a full buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "decode/SqueezedTables.h"
#include "tests/unit/MemoryDosRunSupport.h"
#include "tools/common/Encoders.h"

namespace {

const std::string VERB = "unSqueez";
const std::string NAME = "SQ.DAT";
const std::string CRC_WARNING = "\a - WARNING: file CRC does not match!";

using Node = std::array<int16_t, 2>;

int16_t leaf(uint8_t byte) { return static_cast<int16_t>(-1 - byte); }

void putWord(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Packed data: the node count, the nodes, then the bit stream as given.
Bytes squeezed(uint16_t count, const std::vector<Node>& nodes, const Bytes& stream) {
  Bytes packed;
  putWord(packed, count);
  for (const Node& node : nodes) {
    putWord(packed, static_cast<uint16_t>(node[0]));
    putWord(packed, static_cast<uint16_t>(node[1]));
  }
  packed.insert(packed.end(), stream.begin(), stream.end());
  return packed;
}

Bytes squeezed(const std::vector<Node>& nodes, const Bytes& stream) {
  return squeezed(static_cast<uint16_t>(nodes.size()), nodes, stream);
}

constexpr int END = -1;  // END_OF_DATA in a list of symbols

// Codes the symbols and then END_OF_DATA with a balanced tree over the
// symbols that occur: node i of the heap layout has the children 2i + 1 and
// 2i + 2, and a leaf's code is its number, most significant bit first.
Bytes squeezedSymbols(std::vector<int> symbols) {
  symbols.push_back(END);
  std::vector<int> leaves = symbols;
  std::sort(leaves.begin(), leaves.end());
  leaves.erase(std::unique(leaves.begin(), leaves.end()), leaves.end());
  unsigned depth = 1;
  while ((1u << depth) < leaves.size()) ++depth;
  unsigned inner = (1u << depth) - 1;
  std::vector<Node> nodes(inner);
  for (unsigned i = 0; i < inner; ++i) {
    for (unsigned bit = 0; bit < 2; ++bit) {
      unsigned child = 2 * i + 1 + bit;
      unsigned leafNumber = child - inner;
      int value = child < inner ? static_cast<int>(child)
                  : leafNumber < leaves.size() && leaves[leafNumber] != END
                      ? leaf(static_cast<uint8_t>(leaves[leafNumber]))
                      : END_OF_DATA;
      nodes[i][bit] = static_cast<int16_t>(value);
    }
  }
  Bytes stream;
  unsigned used = 0;
  for (int symbol : symbols) {
    unsigned number = static_cast<unsigned>(std::find(leaves.begin(), leaves.end(), symbol) - leaves.begin());
    for (unsigned k = depth; k-- > 0;) {
      if (used % 8 == 0) stream.push_back(0);
      if ((number >> k) & 1) stream.back() = static_cast<uint8_t>(stream.back() | 1u << (used % 8));
      ++used;
    }
  }
  return squeezed(nodes, stream);
}

MemoryDosResult runSqueezed(const Bytes& packed, const Bytes& original, MemoryDosSetup setup = {}) {
  return runArchive(ArchiveBuilder().member(4, NAME, packed, original).end().bytes(), "", setup);
}

void expectClean(const MemoryDosResult& result, const Bytes& expected, const std::string& what) {
  EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(VERB, NAME)) << what;
  EXPECT_EQ(result.exitCode, 0) << what;
  EXPECT_EQ(result.files.at(NAME), expected) << what;
}

struct SymbolCase {
  const char* what;
  std::vector<int> symbols;
  Bytes expected;
};

Bytes times(size_t count, uint8_t byte) { return Bytes(count, byte); }
Bytes join(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The previous byte starts as 0x00, is set by every literal (0x90 from
// 0x90 0x00 too) and is kept by a run.
TEST(SqueezedRepeats, FollowTheirOwnRule) {
  const std::vector<SymbolCase> cases = {
      {"escape, then a run repeats 0x90", {0x90, 0x00, 0x90, 3}, times(3, 0x90)},
      {"a second run repeats the same byte", {'A', 0x90, 5, 0x90, 3}, times(7, 'A')},
      {"a run opening the member repeats 0x00", {0x90, 4}, times(3, 0x00)},
      {"count 1 adds nothing", {'A', 0x90, 1, 'B'}, bytesOf("AB")},
      {"the symbol after a mark is a count, even 0x90", {'A', 0x90, 0x90}, times(144, 'A')},
      {"a run crosses into a literal and back", {'x', 0x90, 0xFF, 'y', 0x90, 3}, join(times(255, 'x'), times(3, 'y'))},
      {"a mark whose count is the end is dropped", {'A', 0x90, END}, bytesOf("A")},
  };
  for (const SymbolCase& row : cases)
    expectClean(runSqueezed(squeezedSymbols(row.symbols), row.expected), row.expected, row.what);
}

// One node: child 0 the leaf 'Z', child 1 the end. The bits 0, 0, 1 (0x04)
// give two 'Z' and the end, whether or not the pair has a second byte.
TEST(SqueezedStream, OneNodeTreeEndsAtTheEndCode) {
  for (const Bytes& stream : {Bytes{0x04}, Bytes{0x04, 0xA5}}) {
    expectClean(runSqueezed(squeezed({{leaf('Z'), END_OF_DATA}}, stream), bytesOf("ZZ")), bytesOf("ZZ"),
                "stream of " + std::to_string(stream.size()) + " bytes");
  }
}

TEST(SqueezedTree, NodeCountUpTo258IsAccepted) {
  std::vector<Node> nodes(MAX_DECODE_NODES, Node{END_OF_DATA, END_OF_DATA});
  nodes[0] = {leaf('Q'), END_OF_DATA};
  expectClean(runSqueezed(squeezed(nodes, {0x02}), bytesOf("Q")), bytesOf("Q"), "258 nodes");
}

TEST(SqueezedTree, NodeCountAbove258EndsTheRun) {
  for (uint16_t count : {uint16_t{259}, uint16_t{0xFFFF}}) {
    Bytes packed = squeezed(count, {{leaf('Q'), END_OF_DATA}}, {0x02});
    Bytes archive =
        ArchiveBuilder().member(4, NAME, packed, bytesOf("Q")).stored("NEXT.TXT", bytesOf("next")).end().bytes();
    MemoryDosResult result = runArchive(archive);
    EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(VERB, NAME) + " - invalid decode tree count\a")
        << count;
    EXPECT_EQ(result.exitCode, 1) << count;
    EXPECT_EQ(result.files.count("NEXT.TXT"), 0u) << count;
  }
}

// What the decoder must do, step by step, on a well-formed member: the bit
// walk the format describes, with the reads and writes it makes on the way.
// The data's pair k (bytes S + 2k and S + 2k + 1, behind the S bytes of the
// tree) is fetched when the walk first needs bit 16k; a fetch of a byte that
// starts an input window reads the container. The output buffer is written
// whenever it has just become full, and once after the member.
std::string expectedReadsAndWrites(const Bytes& packed, size_t windowStart, size_t windowSize, size_t capacity) {
  uint16_t count = static_cast<uint16_t>(packed[0] | packed[1] << 8);
  size_t streamStart = 2 + 4u * count;
  auto child = [&](uint16_t node, unsigned bit) {
    size_t at = 2 + 4u * node + 2 * bit;
    return static_cast<int16_t>(packed[at] | packed[at + 1] << 8);
  };
  auto startsWindow = [&](size_t offset) {
    return offset < packed.size() && offset >= windowStart && (offset - windowStart) % windowSize == 0;
  };
  std::string events;
  size_t bit = 0;
  size_t output = 0;
  bool counting = false;
  for (;;) {
    int16_t value = 0;
    for (uint16_t node = 0;; node = static_cast<uint16_t>(value)) {
      size_t byte = streamStart + bit / 8;
      if (bit % 16 == 0 && (startsWindow(byte) || startsWindow(byte + 1))) events += 'R';
      value = child(node, (packed[byte] >> (bit % 8)) & 1);
      ++bit;
      if (value < 0) break;
    }
    if (value == END_OF_DATA) break;
    uint8_t symbol = static_cast<uint8_t>(-1 - value);
    size_t produced = 1;
    if (counting) {
      produced = symbol == 0 ? 1 : symbol - 1u;
      counting = false;
    } else if (symbol == 0x90) {
      produced = 0;
      counting = true;
    }
    for (; produced != 0; --produced) {
      if (++output % capacity == 0) events += 'W';
    }
  }
  if (output % capacity != 0) events += 'W';
  return events;
}

// The table that decodes the first bits of a code, and the pairs fetched
// ahead for it, must not move a read: the container is read at the same bit
// of the walk, and so between the same two writes, as bit by bit. The text
// and its shifted copies put every kind of code, and a run, at the window
// edges, where an input window ends inside a pair.
TEST(SqueezedStream, ReadsComeAtTheBitWhereTheWalkNeedsThem) {
  constexpr size_t INPUT_BUFFER = 1024;
  constexpr size_t HEADER = 29;  // a member's header ahead of its data in the first buffer read
  constexpr size_t OUTPUT_BUFFER = 32;
  for (size_t shift = 0; shift < 8; ++shift) {
    Bytes data = join(times(shift, 'x'), join(sampleText(12000, static_cast<uint32_t>(shift + 1)), times(300, 'r')));
    Bytes packed = encodeSqueezed(data);
    MemoryDosSetup setup;
    setup.inputBufferLimit = INPUT_BUFFER;
    setup.largestBlockParagraphs = OUTPUT_BUFFER / 16;
    setup.recordCalls = true;
    MemoryDosResult result = runSqueezed(packed, data, setup);
    expectClean(result, data, "shift " + std::to_string(shift));
    std::string events;
    for (const MemoryDosCallRecord& call : result.calls) {
      if (call.call == DosCall::READ) events += 'R';
      if (call.call == DosCall::WRITE && call.fromBlock) events += 'W';
    }
    // The signature's read and the header's come first; the next header's
    // follow the last write.
    std::string expected = "RR" + expectedReadsAndWrites(packed, INPUT_BUFFER - HEADER, INPUT_BUFFER, OUTPUT_BUFFER);
    ASSERT_NE(events.rfind('W'), std::string::npos);
    EXPECT_EQ(events.substr(0, events.rfind('W') + 1), expected) << "shift " << shift;
  }
}

struct DamagedCase {
  const char* what;
  Bytes packed;
  Bytes output;  // what the decoder puts out before it stops
};

// A damaged member ends where the damage is met, as if its data ended there;
// the CRC check reports it and the run goes on with the next member.
TEST(SqueezedDamage, EndsTheMemberAndTheCrcCheckReportsIt) {
  const Bytes zeros(8, 0x00);
  const std::vector<DamagedCase> cases = {
      {"two nodes naming each other", squeezed({{1, END_OF_DATA}, {0, leaf('A')}}, zeros), {}},
      {"the root naming itself", squeezed({{0, END_OF_DATA}}, zeros), {}},
      {"a child naming node N", squeezed({{leaf('A'), 2}, {1, 1}}, {0x00, 0x02}), times(9, 'A')},
      {"a child far outside the table", squeezed({{0x7FFF, END_OF_DATA}}, zeros), {}},
      {"a child below END_OF_DATA", squeezed({{leaf('A'), -258}}, {0x02}), bytesOf("A")},
      {"no nodes at all", squeezed({}, zeros), {}},
      {"data ending inside the tree", squeezed(3, {{1, END_OF_DATA}}, {}), {}},
      // Every bit is a symbol and none is the end: the stream runs out. An odd
      // last byte gives its own 8 bits and no padding.
      {"no end code", squeezed({{leaf('A'), leaf('B')}}, {0x00, 0xFF, 0x0F}),
       join(join(times(8, 'A'), times(12, 'B')), times(4, 'A'))},
  };
  for (const DamagedCase& row : cases) {
    Bytes archive = ArchiveBuilder()
                        .member(4, NAME, row.packed, bytesOf("intended"))
                        .stored("NEXT.TXT", bytesOf("next"))
                        .end()
                        .bytes();
    MemoryDosResult result = runArchive(archive);
    EXPECT_EQ(result.standardOutput,
              memoryDosRunStart() + announceLine(VERB, NAME) + CRC_WARNING + announceLine(" Extract", "NEXT.TXT"))
        << row.what;
    EXPECT_EQ(result.exitCode, 1) << row.what;
    EXPECT_EQ(result.files.at(NAME), row.output) << row.what;
    EXPECT_EQ(result.files.at("NEXT.TXT"), bytesOf("next")) << row.what;
  }
}

// The buffer is written as soon as it is full, so a write that the console
// refuses under /P meets the decoder (letter 4) whenever the output fills
// the 32-byte buffer; output that does not is left to the member loop's
// flush, whose failure only the CRC check reports. (Into a file, any
// refused write is the write error with letter F, before a decoder sees it.)
TEST(SqueezedOutput, RefusedWriteOfAFullBufferEndsTheRun) {
  struct Row {
    size_t size;
    std::string verdict;
    int exitCode;
  };
  for (const Row& row : {Row{31, CRC_WARNING, 1}, Row{32, "\a - error writing file, or disk full (4).\r\n\a", 1},
                         Row{100, "\a - error writing file, or disk full (4).\r\n\a", 1}}) {
    Bytes data = sampleText(row.size);
    MemoryDosSetup setup;
    setup.largestBlockParagraphs = 2;
    setup.standardOutputIsDevice = true;
    setup.faultKind = FaultKind::ERROR;
    setup.faultCall = DosCall::WRITE;
    setup.faultIndex = 4;  // banner, container line, path, announce line; then the first buffer
    MemoryDosResult result =
        runArchive(ArchiveBuilder().member(4, NAME, encodeSqueezed(data), data).end().bytes(), " /P", setup);
    EXPECT_EQ(result.standardOutput, memoryDosRunStart() + announceLine(VERB, NAME) + CRLF + row.verdict) << row.size;
    EXPECT_EQ(result.exitCode, row.exitCode) << row.size;
  }
}

}  // namespace
