#include "tools/pack/PackMember.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/stubs/StubImage.h"
#include "tools/common/Encoders.h"
#include "tools/common/StubTest.h"
#include "tools/common/ToolSupport.h"

namespace {

// The methods in the order that breaks ties of size.
const uint8_t OFFERED_METHODS[] = {1, 2, 3, 4, 5, 6, 8, 9};

constexpr size_t READ_PIECE = 1 << 20;
// A method is looked at after every piece this large, and stops when it can
// no longer win.
constexpr size_t FEED_PIECE = 1 << 16;
// Stored sizes are known without work, and the LZW methods win on most data,
// so that the methods after them stop early.
const uint8_t TRIAL_ORDER[] = {1, 2, 9, 8, 4, 5, 6, 3};
constexpr uint64_t LARGEST_PACKED_SIZE = 0xFFFFFFFFu;
// More than a method writes for one FEED_PIECE, after which its packed bytes
// go to its scratch file: so its buffer never grows.
constexpr size_t FEED_SLACK = 1 << 20;
// At the end of every READ_PIECE of input, a method's packed bytes so far
// are held against the first LZW method's at the same place: one that has
// written more than 1/PACE_MARGIN more is dropped (see PaceCheck).
constexpr uint64_t PACE_MARGIN = 16;
// Smaller sources are tried on the calling thread alone: their trials take
// less than starting threads for them does, and in turn the later ones stop
// early against the first's size (measured: 200 files of 8 to 64 KB pack in
// 0.55 s on one thread, 0.78 s on fifteen; 3,000 files of 400 bytes in 0.8
// and 3.1 s). The choice is the same either way.
constexpr uint64_t PARALLEL_FROM = 1 << 16;

size_t offeredIndex(uint8_t method) {
  return static_cast<size_t>(std::find(std::begin(OFFERED_METHODS), std::end(OFFERED_METHODS), method) -
                             std::begin(OFFERED_METHODS));
}

bool isStored(uint8_t method) { return method == 1 || method == 2; }

struct Choice {
  uint8_t method = 0;  // 0: none yet
  uint64_t packedSize = 0;
};

// Whether packed data of `size` bytes or more by `method` can still be chosen
// over `best`: the smallest header and data win, ties go to the method
// offered first.
bool canBeat(uint64_t size, uint8_t method, const Choice& best) {
  if (size > LARGEST_PACKED_SIZE) return false;
  if (best.method == 0) return true;
  uint64_t total = size + memberHeaderSize(method);
  uint64_t bestTotal = best.packedSize + memberHeaderSize(best.method);
  return total < bestTotal || (total == bestTotal && offeredIndex(method) < offeredIndex(best.method));
}

[[noreturn]] void failNothingWritten(const std::string& error) { failTool(error + "; nothing written"); }

// A buffer for the pieces of the source: READ_PIECE, or the whole source
// when it is smaller. A small member then costs no fresh megabyte of zeroed
// pages in each trial, and the pieces, and so the pace marks, are the same.
Bytes pieceBuffer(const PackSource& source) {
  return Bytes(static_cast<size_t>(std::clamp<uint64_t>(source.size(), 1, READ_PIECE)));
}

// Reads the data from the start in pieces of piece's size (pieceBuffer) and hands
// each to take(offset, count); take returns false to stop the reading there.
// Returns the error of a read that fails, empty when none does. It never
// ends the tool, since the trials' threads read with it: only the main
// thread does, after they are joined.
template <typename Take>
[[nodiscard]] std::string readPieces(PackSource& source, Bytes& piece, Take&& take) {
  std::string error;
  for (uint64_t offset = 0; offset < source.size(); offset += piece.size()) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(piece.size(), source.size() - offset));
    if (!source.read(offset, piece.data(), count, error)) return error;
    if (!take(offset, count)) break;
  }
  return {};
}

uint16_t crcOf(PackSource& source, Bytes& piece) {
  uint16_t crc = 0;
  std::string error = readPieces(source, piece, [&](uint64_t, size_t count) {
    crc = crc16(piece.data(), count, crc);
    return true;
  });
  if (!error.empty() || !source.endsAtSize(error)) failNothingWritten(error);
  return crc;
}

// One method's packed data as they come: held in memory up to HELD_LIMIT,
// and past it in a file of the packer's own in the output's folder, gone
// when it is closed (makeScratchFile). So the many small members of a kit
// make no file at all, and a large one costs no more memory than the limit.
// Its failures are errors given back, as the trials' threads must not end
// the tool.
class ScratchFile {
 public:
  static constexpr size_t HELD_LIMIT = 1 << 18;

  static std::unique_ptr<ScratchFile> make() { return std::unique_ptr<ScratchFile>(new ScratchFile()); }
  ~ScratchFile() {
    if (descriptor_ != NO_FILE) closeFile(descriptor_);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Appends all of bytes but the last `keep`, and takes them from bytes;
  // false with the error when the file cannot be made or written.
  [[nodiscard]] bool take(Bytes& bytes, size_t keep, const std::string& besidePath, std::string& error) {
    if (bytes.size() <= keep) return true;
    const size_t count = bytes.size() - keep;
    if (descriptor_ == NO_FILE && held_.size() + count <= HELD_LIMIT) {
      held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(count));
    } else {
      if (descriptor_ == NO_FILE) {
        descriptor_ = makeScratchFile(besidePath, error);
        if (descriptor_ == NO_FILE) return false;
        if (!write(0, held_.data(), held_.size(), besidePath, error)) return false;
        held_ = Bytes();
      }
      if (!write(size_, bytes.data(), count, besidePath, error)) return false;
    }
    size_ += count;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(count));
    return true;
  }

  uint64_t size() const { return size_; }
  // Reads count bytes from offset, within size(): 0, or the error number
  // (-1 for the file's end before them).
  int readAt(uint64_t offset, uint8_t* into, size_t count) const {
    if (descriptor_ != NO_FILE) return readFullyAt(descriptor_, offset, into, count);
    std::copy_n(held_.begin() + static_cast<ptrdiff_t>(offset), count, into);
    return 0;
  }

 private:
  ScratchFile() = default;

  bool write(uint64_t offset, const uint8_t* bytes, size_t count, const std::string& besidePath, std::string& error) {
    if (int failure = writeFullyAt(descriptor_, offset, bytes, count)) {
      error = "cannot write beside " + besidePath + ": " + fileErrorText(failure);
      return false;
    }
    return true;
  }

  Bytes held_;  // the bytes taken so far, while there is no file
  FileHandle descriptor_ = NO_FILE;
  uint64_t size_ = 0;  // bytes taken so far
};

struct Trial {
  bool finished = false;  // false: stopped, it could not win, or failed
  uint64_t size = 0;      // the packed size, or what it had reached when it stopped
  std::string error;      // why it failed (a read or a scratch file); empty when it did not
  bool dropped = false;   // it fell behind the pace setter (PaceCheck)
};

// The best method finished so far, shared by the trials that run at once.
class BestSoFar {
 public:
  Choice get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return best_;
  }
  // A trial has failed: the others stop at their next look, and no new one
  // starts; the main thread ends the tool with the failure.
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }
  // Takes the finished trial when it beats the best; false when it does not.
  bool offer(uint8_t method, uint64_t size, std::unique_ptr<ScratchFile>& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!canBeat(size, method, best_)) return false;
    best_ = {method, size};
    data_ = std::move(data);
    return true;
  }
  void setStored(const Choice& choice) { best_ = choice; }
  std::unique_ptr<ScratchFile>& data() { return data_; }

 private:
  std::mutex mutex_;
  Choice best_;
  std::unique_ptr<ScratchFile> data_;  // the best's packed data, plain; none for a stored method
  std::atomic<bool> failed_{false};
};

// The cheap early estimate that lets the default stop a method long before
// it has written more than the best finished result: the trial that runs
// first (method 9, or 8 when 9 is refused; a one-pass LZW method) is the pace
// setter, and every other trial that has written more than 1/PACE_MARGIN
// more than the pace setter at the end of the same READ_PIECE of input is
// dropped and never chosen. Whether a trial is dropped depends on the data
// alone, not on which thread gets where first: a trial's size at each mark
// is compared when the later of the two reaches it, and a trial that
// finishes first waits until the pace setter has passed all of its marks
// (or stopped) before it offers its result. A pace setter that stops early
// cannot win; a trial it would have dropped later has written more than it
// by then, so cannot win either. So the choice is the same on any number
// of threads.
class PaceCheck {
 public:
  explicit PaceCheck(size_t trials) : sizes_(trials), dropped_(trials, false) {}

  // Trial index's packed bytes at its next mark; false when it is dropped.
  bool mark(size_t index, uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t at = sizes_[index].size();
    sizes_[index].push_back(size);
    if (index != 0) {
      if (sizes_[0].size() > at && behind(size, sizes_[0][at])) dropped_[index] = true;
      return !dropped_[index];
    }
    for (size_t other = 1; other < sizes_.size(); ++other) {
      if (sizes_[other].size() > at && behind(sizes_[other][at], size)) dropped_[other] = true;
    }
    passed_.notify_all();
    return true;
  }
  bool dropped(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_[index];
  }
  // The pace setter has stopped: no more marks come from it.
  void setterDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    setterDone_ = true;
    passed_.notify_all();
  }
  // Waits until the pace setter has stopped.
  void awaitSetter() {
    std::unique_lock<std::mutex> lock(mutex_);
    passed_.wait(lock, [&] { return setterDone_; });
  }
  // Waits until every mark of trial index is compared; true when it is not
  // dropped.
  bool settled(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    passed_.wait(lock, [&] { return setterDone_ || dropped_[index] || sizes_[0].size() >= sizes_[index].size(); });
    return !dropped_[index];
  }

 private:
  static bool behind(uint64_t size, uint64_t setterSize) { return size > setterSize + setterSize / PACE_MARGIN; }

  std::mutex mutex_;
  std::condition_variable passed_;
  std::vector<std::vector<uint64_t>> sizes_;  // each trial's packed bytes at its marks, in order
  std::vector<bool> dropped_;
  bool setterDone_ = false;
};

// Runs one method over the data, every pass it needs, its packed data going
// to its ScratchFile as they come; that goes to the best when the method
// finishes and beats it. A failure comes back in the trial, and
// stops it and, through best, every other trial.
Trial tryMethod(uint8_t method, PackSource& source, BestSoFar& best, PaceCheck* pace, size_t index,
                const std::string& besidePath) {
  Bytes piece = pieceBuffer(source);
  Bytes packed;
  // A small source's packed bytes need far less; more only makes it grow.
  packed.reserve(static_cast<size_t>(std::min<uint64_t>(FEED_SLACK, 2 * source.size() + 4096)));
  Trial failure;
  std::unique_ptr<ScratchFile> scratch = ScratchFile::make();
  std::unique_ptr<StreamEncoder> encoder = makeEncoder(method, packed);
  auto sizeAtLeast = [&] { return scratch->size() + encoder->sizeAtLeast(); };
  bool dropped = false;
  for (bool firstPass = true;; firstPass = false) {
    bool stopped = false;
    failure.error = readPieces(source, piece, [&](uint64_t, size_t count) {
      for (size_t at = 0; at < count && !stopped; at += FEED_PIECE) {
        encoder->feed(piece.data() + at, std::min(FEED_PIECE, count - at));
        if (!scratch->take(packed, StreamEncoder::TAIL_KEPT, besidePath, failure.error)) return false;
        stopped =
            best.failed() || (pace != nullptr && pace->dropped(index)) || !canBeat(sizeAtLeast(), method, best.get());
      }
      // The marks are taken in the first pass only: the pace setter has one.
      if (!stopped && firstPass && pace != nullptr) dropped = stopped = !pace->mark(index, sizeAtLeast());
      return !stopped;
    });
    if (!failure.error.empty()) {
      best.fail();
      return failure;
    }
    bool again = !stopped && encoder->endPass();
    // A method that needs another pass (method 4, which has only counted
    // its symbols and writes nothing in its first pass, so that the pace
    // check never holds it back) knows its exact size now. Most often the
    // pace setter, still running, will beat that: the second pass waits for
    // it to finish, rather than spend the time it takes beside it (on text,
    // method 4's two passes take longer than method 9's one).
    if (again && pace != nullptr && index != 0) pace->awaitSetter();
    if (stopped || !canBeat(sizeAtLeast(), method, best.get()))
      return {false, sizeAtLeast(), {}, dropped || (pace != nullptr && pace->dropped(index))};
    if (!again) break;
  }
  if (!scratch->take(packed, 0, besidePath, failure.error)) {
    best.fail();
    return failure;
  }
  const uint64_t size = scratch->size();
  encoder.reset();
  if (pace != nullptr && index != 0 && !pace->settled(index)) return {false, size, {}, true};
  return {best.offer(method, size, scratch), size, {}, false};
}

// Copies the plain packed data from the scratch file into out at `at`,
// scrambled.
void copyScrambled(const ScratchFile& scratch, const MemberRequest& request, AtomicFile& out, uint64_t at,
                   Bytes& piece) {
  for (uint64_t offset = 0; offset < scratch.size(); offset += piece.size()) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(piece.size(), scratch.size() - offset));
    int failure = scratch.readAt(offset, piece.data(), count);
    if (failure != 0)
      failNothingWritten("cannot read back beside " + request.besidePath + ": " +
                         fileErrorText(failure > 0 ? failure : EIO));
    scramble(piece.data(), count, *request.folded, offset);
    writeOutput(out, at + offset, piece.data(), count);
  }
}

// The smallest method not yet refused, its packed data written (scrambled)
// behind the room for the header at `start`. The methods that may win run
// on up to request.jobs threads at once, taken in the trial order; each stops
// as soon as it cannot beat the best finished so far. Which method wins does
// not depend on the order the trials finish in: the smallest, ties to the
// method offered first, as one thread trying them in turn would choose.
Choice chooseMethod(PackSource& source, const MemberRequest& request, const std::set<uint8_t>& refused, AtomicFile& out,
                    uint64_t start, Bytes& piece) {
  BestSoFar best;
  std::vector<uint8_t> trials;
  Choice stored;
  for (uint8_t method : TRIAL_ORDER) {
    if (refused.count(method) != 0 || (request.forcedMethod != 0 && method != request.forcedMethod)) continue;
    if (!isStored(method)) {
      trials.push_back(method);
      continue;
    }
    if (request.showProgress)
      warnTool("  method " + std::to_string(method) + ": " + std::to_string(source.size()) + " bytes");
    if (canBeat(source.size(), method, stored)) stored = {method, source.size()};
  }
  best.setStored(stored);
  std::mutex reporting;
  std::atomic<size_t> next{0};
  // Each trial's failure, by its place in the trial order; the tool ends
  // with the first, once every thread is joined.
  std::vector<std::string> failures(trials.size());
  // The pace setter: the first trial, when it is a one-pass LZW method and
  // others follow it.
  std::optional<PaceCheck> pace;
  if (trials.size() > 1 && (trials[0] == 9 || trials[0] == 8)) pace.emplace(trials.size());
  auto work = [&] {
    for (size_t index; !best.failed() && (index = next++) < trials.size();) {
      const uint8_t method = trials[index];
      Trial trial = tryMethod(method, source, best, pace ? &*pace : nullptr, index, request.besidePath);
      if (pace && index == 0) pace->setterDone();
      failures[index] = trial.error;
      if (!request.showProgress || best.failed()) continue;
      const Choice now = best.get();
      std::string stopped = trial.dropped     ? "it falls behind method " + std::to_string(trials[0])
                            : now.method == 0 ? std::string("past 4 GiB")
                                              : "it cannot beat method " + std::to_string(now.method);
      std::lock_guard<std::mutex> lock(reporting);
      warnTool("  method " + std::to_string(method) + ": " + std::to_string(trial.size) + " bytes" +
               (trial.finished ? "" : " or more, stopped: " + stopped));
    }
  };
  const size_t threads =
      source.size() < PARALLEL_FROM ? 1 : std::min<size_t>(std::max(request.jobs, 1u), trials.size());
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (size_t i = 0; i < threads; ++i) pool.emplace_back(work);
    for (std::thread& thread : pool) thread.join();
  }
  for (const std::string& failure : failures) {
    if (!failure.empty()) failNothingWritten(failure);
  }
  const Choice chosen = best.get();
  if (chosen.method == 0) return chosen;
  const uint64_t at = start + memberHeaderSize(chosen.method);
  if (best.data()) {
    copyScrambled(*best.data(), request, out, at, piece);
  } else {
    std::string error = readPieces(source, piece, [&](uint64_t offset, size_t count) {
      scramble(piece.data(), count, *request.folded, offset);
      writeOutput(out, at + offset, piece.data(), count);
      return true;
    });
    if (!error.empty()) failNothingWritten(error);
  }
  return chosen;
}

// The stub's verdict on the member at `start` of out, alone behind the stub
// and before an end marker: empty when it decodes to its data and the stub,
// scanning on from where its decoder stopped, finds the end marker right
// behind the data and nothing inside them. Where the stub looks for the next
// header depends on the member's own bytes only, so a file of members that
// pass holds no member hidden inside another.
std::string stubVerdict(const AtomicFile& out, uint64_t start, const MemberRecord& record, const EmbeddedStub& stub,
                        const std::string& password) {
  const uint64_t memberSize = memberHeaderSize(record.method) + record.packedSize;
  Bytes single;
  single.reserve(stub.fileSize + memberSize + 2);  // the end marker too, so that it never grows by a copy
  single.assign(stub.file, stub.file + stub.fileSize);
  single.resize(stub.fileSize + memberSize);
  if (!out.readAt(start, single.data() + stub.fileSize, memberSize)) return "the written data could not be read back";
  appendEndMarker(single);
  ArchiveWalk walk = walkAsTheStub(single, stub.fileSize, password, true);
  if (!walk.members.empty() && walk.members[0].decoding && !walk.members[0].decoding->passed)
    return walk.members[0].decoding->text;
  return plainWalkProblem(walk, 1);
}

}  // namespace

FileSource::~FileSource() {
  if (descriptor_ != NO_FILE) closeFile(descriptor_);
}

bool FileSource::open(std::string& error) {
  EntryStatus status;
  descriptor_ = openInputFile(path_, noFollow_, status, error);
  if (descriptor_ == NO_FILE) return false;
  if (status.kind != EntryKind::REGULAR_FILE) {
    error = path_ + " is no regular file now";
    return false;
  }
  opened_ = status.changed;
  return true;
}

bool FileSource::touched() {
  EntryStatus status;
  return !openFileStatus(descriptor_, status) || status.changed != opened_;
}

bool FileSource::read(uint64_t offset, uint8_t* into, size_t count, std::string& error) {
  int failure = readFullyAt(descriptor_, offset, into, count);
  if (failure > 0) error = "cannot read " + path_ + ": " + fileErrorText(failure);
  if (failure < 0) error = path_ + " changed while it was read";
  return failure == 0;
}

bool FileSource::endsAtSize(std::string& error) {
  uint8_t byte;
  int failure = readFullyAt(descriptor_, size_, &byte, 1);
  if (failure > 0) error = "cannot read " + path_ + ": " + fileErrorText(failure);
  if (failure == 0) error = path_ + " changed while it was read";
  return failure < 0;
}

bool MemorySource::read(uint64_t offset, uint8_t* into, size_t count, std::string&) {
  std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), count, into);
  return true;
}

void writeOutput(AtomicFile& out, uint64_t offset, const uint8_t* bytes, size_t count) {
  if (offset + count > LARGEST_SELF_EXTRACTING_FILE) {
    failTool(
        "the self-extracting file would be larger than 4 GiB less one byte, more than the stub can read; "
        "nothing written");
  }
  std::string error;
  if (!out.writeAt(offset, bytes, count, error)) failNothingWritten(error);
}

MemberRecord packMember(PackSource& source, const MemberRequest& request, AtomicFile& out) {
  if (request.showProgress) warnTool("packing " + request.hostPath + " (" + std::to_string(source.size()) + " bytes)");
  Bytes piece = pieceBuffer(source);
  MemberRecord record;
  record.setName(request.name);
  record.unpackedSize = static_cast<uint32_t>(source.size());
  dosDateTime(request.modified, record.date, record.time);
  record.crc = crcOf(source, piece);
  const uint64_t start = out.size();
  std::set<uint8_t> refused;
  for (;;) {
    Choice best = chooseMethod(source, request, refused, out, start, piece);
    if (best.method == 0 && request.forcedMethod != 0) {
      failTool("method " + std::to_string(request.forcedMethod) + " makes more than 4 GiB of packed data of " +
               request.hostPath + "; nothing written");
    }
    if (best.method == 0)
      failTool("no method packs " + request.hostPath + " so that the stub decodes it; nothing written");
    record.method = best.method;
    record.packedSize = static_cast<uint32_t>(best.packedSize);
    Bytes header;
    appendMemberHeader(header, record);
    writeOutput(out, start, header.data(), header.size());
    std::string error;
    if (!out.setSize(start + header.size() + best.packedSize, error)) failNothingWritten(error);
    if (!request.testAlone) return record;
    if (request.showProgress) warnTool("testing " + request.name + " packed by method " + std::to_string(best.method));
    std::string verdict = stubVerdict(out, start, record, *request.stub, *request.password);
    if (verdict.empty()) return record;
    // Data that changed between the reads of the CRC and of the method fail
    // every method alike: say so rather than try them all.
    if (source.touched() || crcOf(source, piece) != record.crc)
      failNothingWritten(request.hostPath + " changed while it was packed");
    std::string problem = "method " + std::to_string(best.method) + " on " + request.hostPath +
                          " fails the stub's test (" + verdict + ")";
    if (request.forcedMethod != 0) failTool(problem + "; nothing written");
    warnTool(problem + "; trying the next method");
    refused.insert(best.method);
  }
}
