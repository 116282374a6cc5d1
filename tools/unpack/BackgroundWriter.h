// A member's file written on a thread of its own, so that the system's
// copying of the data into the file overlaps the decoding of what follows.
// The thread takes no signal: every one reaches the main thread, which knows
// the pending file.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/OutputFolder.h"

class BackgroundWriter {
 public:
  BackgroundWriter();
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // The file the next writes go to, from its start.
  void begin(PendingFile& file);
  // Takes the bytes for the file; false once a write has failed.
  bool write(const uint8_t* bytes, size_t count);
  // Waits until everything taken is in the file; false with the error of the
  // first write that failed.
  bool finish(std::string& error);

 private:
  struct Piece {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  void hand(bool evenIfShort);
  void run();

  PendingFile* file_ = nullptr;
  Piece filling_;             // bytes taken but not yet handed to the thread
  uint64_t taken_ = 0;        // bytes taken for the file in all
  std::deque<Piece> queued_;  // handed to the thread, oldest first; at most MAX_QUEUED
  std::vector<Piece> spare_;  // written pieces, for reuse
  bool busy_ = false;         // the thread is writing a piece
  bool stopping_ = false;
  std::string error_;  // of the first failed write; empty while all went well
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};
