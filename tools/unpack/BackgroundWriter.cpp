/*
 * Cuts a file's bytes into pieces and writes them in order on one worker thread. The caller runs
 * begin, then write as often as needed, then finish before the next begin. Only the caller touches
 * filling_ and taken_; the queue, the spares, busy_ and error_ are shared under mutex_, and
 * changed_ wakes whichever side waits.
 */
#include "tools/unpack/BackgroundWriter.h"

#include <algorithm>

#include "tools/common/ToolConsole.h"

namespace {

constexpr size_t PIECE_SIZE = size_t{256} << 10;
constexpr size_t MAX_QUEUED = 16;

}  // namespace

BackgroundWriter::BackgroundWriter() {
  // The thread starts with every signal blocked, from its first instruction.
  SignalsHeldOff heldOff;
  thread_ = std::thread([this] { run(); });
}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // run still writes the pieces already queued before it returns, so their PendingFile must be
    // alive until the join.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundWriter::begin(PendingFile& file) {
  file_ = &file;
  taken_ = 0;
  filling_.offset = 0;
  filling_.bytes.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  error_.clear();
}

bool BackgroundWriter::write(const uint8_t* bytes, size_t count) {
  while (count != 0) {
    if (filling_.bytes.empty()) filling_.bytes.reserve(PIECE_SIZE);
    size_t room = PIECE_SIZE - filling_.bytes.size();
    size_t step = std::min(room, count);
    filling_.bytes.insert(filling_.bytes.end(), bytes, bytes + step);
    bytes += step;
    count -= step;
    taken_ += step;
    if (filling_.bytes.size() == PIECE_SIZE) hand(false);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return error_.empty();
}

// Queues the piece being filled, waiting while the queue is full.
void BackgroundWriter::hand(bool evenIfShort) {
  if (filling_.bytes.empty() || (!evenIfShort && filling_.bytes.size() < PIECE_SIZE)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return queued_.size() < MAX_QUEUED; });
  queued_.push_back(std::move(filling_));
  filling_ = Piece{};
  // taken_ already counts the queued piece: of 300000 bytes, 262144 go at offset 0 and finish
  // sends the other 37856 at 262144.
  filling_.offset = taken_;
  if (!spare_.empty()) {
    filling_.bytes = std::move(spare_.back().bytes);
    filling_.bytes.clear();
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
}

bool BackgroundWriter::finish(std::string& error) {
  hand(true);
  std::unique_lock<std::mutex> lock(mutex_);
  // run removes a piece before writing it, so an empty queue alone does not mean done.
  changed_.wait(lock, [&] { return queued_.empty() && !busy_; });
  file_ = nullptr;
  error = error_;
  return error_.empty();
}

void BackgroundWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;
    Piece piece = std::move(queued_.front());
    queued_.pop_front();
    busy_ = true;
    // After a failure, pieces are still taken off the queue but not written; otherwise hand could
    // wait for room for ever.
    bool failed = !error_.empty();
    PendingFile* file = file_;
    lock.unlock();
    std::string error;
    bool written = failed || file->writeAt(piece.offset, piece.bytes.data(), piece.bytes.size(), error);
    lock.lock();
    if (!written && error_.empty()) error_ = error;
    busy_ = false;
    spare_.push_back(std::move(piece));
    changed_.notify_all();
  }
}
