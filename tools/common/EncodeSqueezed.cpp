// Method 4: the squeezed repeat rule, then a Huffman tree over the symbols
// it yields and an end code, written as the stub's decode tree.
#include <array>
#include <queue>
#include <tuple>
#include <vector>

#include "tools/common/Encoders.h"

namespace {

constexpr uint8_t MARK = 0x90;
constexpr size_t LONGEST_RUN = 254;  // MARK 255 repeats the previous byte 254 more times
constexpr size_t SHORTEST_RUN = 3;   // two symbols stand for three bytes or more
constexpr size_t END_LEAF = 256;     // index of the end code among the leaves
constexpr int16_t END_OF_DATA = -257;

// Unlike repeatPack: the previous byte starts as 0x00, is set by every
// literal (MARK 0 sets it to MARK) and is kept by a run, so a run may follow
// an escaped MARK or another run directly.
Bytes squeezeRuns(const Bytes& data) {
  Bytes symbols;
  symbols.reserve(data.size() + data.size() / 64 + 16);
  uint8_t previous = 0;
  size_t i = 0;
  while (i < data.size()) {
    size_t run = 0;
    while (i + run < data.size() && data[i + run] == previous && run < LONGEST_RUN) ++run;
    if (run >= SHORTEST_RUN) {
      symbols.push_back(MARK);
      symbols.push_back(static_cast<uint8_t>(run + 1));
      i += run;
      continue;
    }
    previous = data[i++];
    symbols.push_back(previous);
    if (previous == MARK) symbols.push_back(0);
  }
  return symbols;
}

// The child value of a leaf: -(byte + 1), or END_OF_DATA.
int16_t leafValue(size_t leaf) {
  return leaf == END_LEAF ? END_OF_DATA : static_cast<int16_t>(-1 - static_cast<int>(leaf));
}

struct Tree {
  std::vector<std::array<int16_t, 2>> nodes;          // node 0 the root
  std::array<std::vector<bool>, END_LEAF + 1> codes;  // per leaf, the bits from the root down
};

// A Huffman tree over the leaves that occur, the end code always among them.
// Ties go to the older item, so the same data always give the same tree.
// With the end code alone the root holds it on both sides.
Tree buildTree(const std::array<uint64_t, END_LEAF + 1>& counts) {
  // While building, an item >= 0 is a node of `built`, < 0 a leaf value.
  std::vector<std::array<int32_t, 2>> built;
  using Item = std::tuple<uint64_t, uint32_t, int32_t>;  // weight, age, item
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  uint32_t age = 0;
  for (size_t leaf = 0; leaf <= END_LEAF; ++leaf) {
    if (counts[leaf] != 0) queue.emplace(counts[leaf], age++, leafValue(leaf));
  }
  if (queue.size() == 1) built.push_back({END_OF_DATA, END_OF_DATA});
  while (queue.size() > 1) {
    auto [weight0, age0, item0] = queue.top();
    queue.pop();
    auto [weight1, age1, item1] = queue.top();
    queue.pop();
    built.push_back({item0, item1});
    queue.emplace(weight0 + weight1, age++, static_cast<int32_t>(built.size() - 1));
  }
  // Renumber breadth first from the root, which was built last, and collect
  // the codes on the way down.
  Tree tree;
  std::vector<int32_t> order{static_cast<int32_t>(built.size() - 1)};
  std::vector<std::vector<bool>> paths{{}};
  for (size_t at = 0; at < order.size(); ++at) {
    std::array<int16_t, 2> node{};
    for (int bit = 0; bit < 2; ++bit) {
      int32_t item = built[static_cast<size_t>(order[at])][static_cast<size_t>(bit)];
      std::vector<bool> path = paths[at];
      path.push_back(bit == 1);
      if (item >= 0) {
        node[static_cast<size_t>(bit)] = static_cast<int16_t>(order.size());
        order.push_back(item);
        paths.push_back(path);
      } else {
        node[static_cast<size_t>(bit)] = static_cast<int16_t>(item);
        size_t leaf = item == END_OF_DATA ? END_LEAF : static_cast<size_t>(-1 - item);
        if (tree.codes[leaf].empty()) tree.codes[leaf] = path;
      }
    }
    tree.nodes.push_back(node);
  }
  return tree;
}

void putWord(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Bits go into each byte from its least significant bit up; the stub reads
// the bytes in pairs and pairs an odd last byte with a 0.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  void put(const std::vector<bool>& bits) {
    for (bool bit : bits) {
      if (used_ == 0) out_.push_back(0);
      if (bit) out_.back() = static_cast<uint8_t>(out_.back() | 1u << used_);
      used_ = (used_ + 1) % 8;
    }
  }

 private:
  Bytes& out_;
  unsigned used_ = 0;  // bits of the last byte in use: 0 to 7, 0 meaning none or all
};

}  // namespace

std::optional<Bytes> encodeSqueezed(const Bytes& data) {
  Bytes symbols = squeezeRuns(data);
  std::array<uint64_t, END_LEAF + 1> counts{};
  for (uint8_t symbol : symbols) ++counts[symbol];
  counts[END_LEAF] = 1;
  Tree tree = buildTree(counts);
  Bytes packed;
  putWord(packed, static_cast<uint16_t>(tree.nodes.size()));
  for (const auto& node : tree.nodes) {
    putWord(packed, static_cast<uint16_t>(node[0]));
    putWord(packed, static_cast<uint16_t>(node[1]));
  }
  BitWriter bits(packed);
  for (uint8_t symbol : symbols) bits.put(tree.codes[symbol]);
  bits.put(tree.codes[END_LEAF]);
  return packed;
}
