// Packing a file's data by each method, as the stub decodes it.
//
// Every encoder takes its data in pieces (StreamEncoder), so that the packer
// never holds a whole input: it reads the file once per method in pieces,
// and stops a method as soon as what it has written can no longer beat the
// smallest result so far. The whole-buffer functions below run the same
// encoders over data in memory, and give the same bytes.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "tools/common/ArchiveFormat.h"

// Tables an encoder gives back when it is done, kept for the next encoder
// of the process instead of made and zeroed anew: for a small member a fresh
// table cost more than its packing (its pages faulted in and zeroed for
// every trial). Each kind says what state a kept table is in.
template <typename Table>
class KeptTables {
 public:
  // A table given back before for which fits(table) holds, or nullptr.
  template <typename Fits>
  static std::unique_ptr<Table> take(Fits&& fits) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto kept = tables_.begin(); kept != tables_.end(); ++kept) {
      if (!fits(**kept)) continue;
      std::unique_ptr<Table> table = std::move(*kept);
      tables_.erase(kept);
      return table;
    }
    return nullptr;
  }
  static void giveBack(std::unique_ptr<Table> table) {
    std::lock_guard<std::mutex> lock(mutex_);
    tables_.push_back(std::move(table));
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<std::unique_ptr<Table>> tables_;
};

class StreamEncoder {
 public:
  virtual ~StreamEncoder() = default;
  // The next piece of the data. Packed bytes go to the end of the Bytes the
  // encoder was made with. Between calls its owner may take bytes from its
  // front, so long as the last TAIL_KEPT stay: an encoder may still change
  // those.
  virtual void feed(const uint8_t* bytes, size_t count) = 0;
  // Ends a pass over the data: true when the encoder needs all of it once
  // more from its first byte (method 4 counts its symbols first).
  virtual bool endPass() = 0;
  // The least the packed data can come to, however the data go on, counted
  // from the bytes the Bytes holds now: what it holds, or with the exact
  // rest once the encoder knows it.
  virtual uint64_t sizeAtLeast() const = 0;

  static constexpr size_t TAIL_KEPT = 8;
};

// The encoder of a method, appending to out; nullptr for 0, 7 and above 9.
std::unique_ptr<StreamEncoder> makeEncoder(uint8_t method, Bytes& out);

// The run-length escapes of methods 3, 6 and 8, over data in pieces: a run
// may go on into the next piece.
class RepeatPacker {
 public:
  void pack(const uint8_t* bytes, size_t count, Bytes& out);
  void finish(Bytes& out);  // writes the run still open; the packer may be used again after it

  // For the encoders that code the packed form: packs a piece, or finishes,
  // into a buffer of the packer's own and hands that to next(bytes, count).
  template <typename Next>
  void packThen(const uint8_t* bytes, size_t count, Next&& next) {
    piece_.clear();
    pack(bytes, count, piece_);
    next(piece_.data(), piece_.size());
  }
  template <typename Next>
  void finishThen(Next&& next) {
    piece_.clear();
    finish(piece_);
    next(piece_.data(), piece_.size());
  }

 private:
  void flushRun(Bytes& out);
  uint8_t byte_ = 0;
  size_t run_ = 0;  // copies of byte_ read and not yet written: 0 to 255; byte_ is never the mark
  Bytes piece_;
};

Bytes encodeStored(const Bytes& data);               // methods 1 and 2
Bytes repeatPack(const Bytes& data);                 // the run-length escapes of methods 3, 6 and 8
Bytes encodePacked(const Bytes& data);               // method 3
Bytes encodeSqueezed(const Bytes& data);             // method 4
Bytes encodeFixedCrunched(const Bytes& data);        // method 5
Bytes encodeFixedCrunchedPacked(const Bytes& data);  // method 6
Bytes encodeCrunched(const Bytes& data);             // method 8
Bytes encodeSquashed(const Bytes& data);             // method 9

// The encoder of a method, or nullptr for 0, 7 and above 9.
using Encoder = Bytes (*)(const Bytes&);
Encoder encoderFor(uint8_t method);

// Makers of the encoders, one per file.
std::unique_ptr<StreamEncoder> makeStoredEncoder(Bytes& out);
std::unique_ptr<StreamEncoder> makePackedEncoder(Bytes& out);
std::unique_ptr<StreamEncoder> makeSqueezedEncoder(Bytes& out);
std::unique_ptr<StreamEncoder> makeFixedCrunchedEncoder(Bytes& out, bool repeatPacked);
std::unique_ptr<StreamEncoder> makeLzwEncoder(Bytes& out, uint8_t method);
