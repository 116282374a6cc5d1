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
// an escaped MARK or another run directly. Symbols go to put one by one; a
// run may go on into the next piece.
class RunSqueezer {
 public:
  template <typename Put>
  void squeeze(const uint8_t* bytes, size_t count, Put&& put) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t byte = bytes[i];
      if (byte == previous_) {
        if (++run_ == LONGEST_RUN) {
          put(MARK);
          put(static_cast<uint8_t>(LONGEST_RUN + 1));
          run_ = 0;
        }
        continue;
      }
      flushRun(put);
      previous_ = byte;
      putLiteral(byte, put);
    }
  }

  // Writes the run still open and starts over for another pass.
  template <typename Put>
  void finish(Put&& put) {
    flushRun(put);
    previous_ = 0;
  }

 private:
  template <typename Put>
  static void putLiteral(uint8_t byte, Put& put) {
    put(byte);
    if (byte == MARK) put(0);
  }

  template <typename Put>
  void flushRun(Put& put) {
    if (run_ >= SHORTEST_RUN) {
      put(MARK);
      put(static_cast<uint8_t>(run_ + 1));
    } else {
      for (size_t i = 0; i < run_; ++i) putLiteral(previous_, put);
    }
    run_ = 0;
  }

  uint8_t previous_ = 0;
  size_t run_ = 0;  // bytes equal to previous_ read and not yet written: 0 to 253
};

// The child value of a leaf: -(byte + 1), or END_OF_DATA.
int16_t leafValue(size_t leaf) {
  return leaf == END_LEAF ? END_OF_DATA : static_cast<int16_t>(-1 - static_cast<int>(leaf));
}

// A leaf's code: the bits from the root down, the first in bit 0. No code is
// longer than 56 bits: a Huffman code of depth d needs more than the d-th
// Fibonacci number of symbols, and 4 GiB of data give at most 2^33.
struct Code {
  uint64_t bits = 0;
  uint8_t length = 0;  // 0: the leaf does not occur
};

struct Tree {
  std::vector<std::array<int16_t, 2>> nodes;  // node 0 the root
  std::array<Code, END_LEAF + 1> codes;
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
  std::vector<Code> paths{{}};
  for (size_t at = 0; at < order.size(); ++at) {
    std::array<int16_t, 2> node{};
    for (int bit = 0; bit < 2; ++bit) {
      int32_t item = built[static_cast<size_t>(order[at])][static_cast<size_t>(bit)];
      Code path = paths[at];
      path.bits |= static_cast<uint64_t>(bit) << path.length;
      ++path.length;
      if (item >= 0) {
        node[static_cast<size_t>(bit)] = static_cast<int16_t>(order.size());
        order.push_back(item);
        paths.push_back(path);
      } else {
        node[static_cast<size_t>(bit)] = static_cast<int16_t>(item);
        size_t leaf = item == END_OF_DATA ? END_LEAF : static_cast<size_t>(-1 - item);
        if (tree.codes[leaf].length == 0) tree.codes[leaf] = path;
      }
    }
    tree.nodes.push_back(node);
  }
  return tree;
}

// Bits go into each byte from its least significant bit up; the stub reads
// the bytes in pairs and pairs an odd last byte with a 0.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  void put(const Code& code) {
    pending_ |= code.bits << pendingCount_;
    pendingCount_ += code.length;
    while (pendingCount_ >= 8) {
      out_.push_back(static_cast<uint8_t>(pending_));
      ++written_;
      pending_ >>= 8;
      pendingCount_ -= 8;
    }
  }
  void finish() {
    if (pendingCount_ > 0) {
      out_.push_back(static_cast<uint8_t>(pending_));
      ++written_;
    }
    pending_ = 0;
    pendingCount_ = 0;
  }
  uint64_t written() const { return written_; }  // bytes put into out

 private:
  Bytes& out_;
  uint64_t pending_ = 0;
  unsigned pendingCount_ = 0;  // bits in pending_ not yet written: 0 to 7 between codes
  uint64_t written_ = 0;
};

// The first pass counts the symbols, builds the tree and knows the exact
// size; the second writes the tree and the codes.
class SqueezedEncoder : public StreamEncoder {
 public:
  explicit SqueezedEncoder(Bytes& out) : out_(out), bits_(out) {}

  void feed(const uint8_t* bytes, size_t count) override {
    if (!counted_) {
      squeezer_.squeeze(bytes, count, [this](uint8_t symbol) { ++counts_[symbol]; });
    } else {
      squeezer_.squeeze(bytes, count, [this](uint8_t symbol) { bits_.put(tree_.codes[symbol]); });
    }
  }

  bool endPass() override {
    if (!counted_) {
      squeezer_.finish([this](uint8_t symbol) { ++counts_[symbol]; });
      counts_[END_LEAF] = 1;
      tree_ = buildTree(counts_);
      uint64_t bits = 0;
      for (size_t leaf = 0; leaf <= END_LEAF; ++leaf) bits += counts_[leaf] * tree_.codes[leaf].length;
      // Nothing is written in the counting pass.
      exactSize_ = 2 + 4 * tree_.nodes.size() + (bits + 7) / 8;
      counted_ = true;
      putWord(static_cast<uint16_t>(tree_.nodes.size()));
      for (const auto& node : tree_.nodes) {
        putWord(static_cast<uint16_t>(node[0]));
        putWord(static_cast<uint16_t>(node[1]));
      }
      return true;
    }
    squeezer_.finish([this](uint8_t symbol) { bits_.put(tree_.codes[symbol]); });
    bits_.put(tree_.codes[END_LEAF]);
    bits_.finish();
    return false;
  }

  uint64_t sizeAtLeast() const override {
    return counted_ ? out_.size() + (exactSize_ - wordBytes_ - bits_.written()) : out_.size();
  }

 private:
  void putWord(uint16_t value) {
    out_.push_back(static_cast<uint8_t>(value));
    out_.push_back(static_cast<uint8_t>(value >> 8));
    wordBytes_ += 2;
  }

  Bytes& out_;
  BitWriter bits_;
  RunSqueezer squeezer_;
  std::array<uint64_t, END_LEAF + 1> counts_{};
  Tree tree_;
  bool counted_ = false;
  uint64_t exactSize_ = 0;  // of all the packed data, known once counted_
  uint64_t wordBytes_ = 0;  // of the tree's words written so far
};

}  // namespace

std::unique_ptr<StreamEncoder> makeSqueezedEncoder(Bytes& out) { return std::make_unique<SqueezedEncoder>(out); }
