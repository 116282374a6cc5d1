// Variable-width LZW code streams for the tests of methods 8 and 9.
#pragma once

#include <initializer_list>
#include <vector>

#include "tools/common/ArchiveFormat.h"

constexpr unsigned CLEAR = 256;

// Codes laid out as the decoders read them: least significant bit first,
// eight to a group of `width` bytes. newGroup pads the group begun so far to
// its full size with one bits, which a decoder that failed to skip them
// would read as codes, and starts the next group at the given width. The
// last group stays short: only the bytes its codes reach.
class CodeStream {
 public:
  CodeStream& put(unsigned code, size_t times = 1) {
    for (size_t n = 0; n < times; ++n) {
      for (unsigned bit = 0; bit < width_; ++bit) bits_.push_back((code >> bit & 1) != 0);
      if (++codesInGroup_ == 8) startGroup();
    }
    return *this;
  }
  CodeStream& put(std::initializer_list<unsigned> codes) {
    for (unsigned code : codes) put(code);
    return *this;
  }
  CodeStream& newGroup(unsigned width) {
    if (codesInGroup_ != 0) bits_.resize(groupStart_ + 8 * width_, true);
    startGroup();
    width_ = width;
    return *this;
  }
  CodeStream& clear() { return put(CLEAR).newGroup(9); }
  unsigned width() const { return width_; }
  Bytes bytes() const {
    Bytes out((bits_.size() + 7) / 8, 0xFF);
    for (size_t i = 0; i < bits_.size(); ++i) {
      if (!bits_[i]) out[i / 8] = static_cast<uint8_t>(out[i / 8] & ~(1u << (i % 8)));
    }
    return out;
  }

 private:
  void startGroup() {
    codesInGroup_ = 0;
    groupStart_ = bits_.size();
  }
  std::vector<bool> bits_;
  unsigned width_ = 9;
  unsigned codesInGroup_ = 0;
  size_t groupStart_ = 0;
};

// Codes at the widths the decoder reads them when no clear code comes:
// code k (from 0) makes slot 256 + k, so code 2^w - 256 is the first one of
// w + 1 bits, up to the method's largest width.
inline CodeStream growingStream(const std::vector<unsigned>& codes, unsigned largestWidth) {
  CodeStream stream;
  for (size_t k = 0; k < codes.size(); ++k) {
    if (stream.width() < largestWidth && k == (size_t{1} << stream.width()) - 256) {
      stream.newGroup(stream.width() + 1);
    }
    stream.put(codes[k]);
  }
  return stream;
}
