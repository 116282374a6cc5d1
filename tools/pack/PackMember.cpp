#include "tools/pack/PackMember.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
// More than a method writes for one FEED_PIECE: so a method that may still
// win never has to grow its buffer, and no copy of it is ever made.
constexpr size_t FEED_SLACK = 1 << 20;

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

// Reads the data from the start in pieces of READ_PIECE into piece and hands
// each to take(offset, count); take returns false to stop the reading there.
template <typename Take>
void readPieces(PackSource& source, Bytes& piece, Take&& take) {
  std::string error;
  for (uint64_t offset = 0; offset < source.size(); offset += READ_PIECE) {
    size_t count = static_cast<size_t>(std::min<uint64_t>(READ_PIECE, source.size() - offset));
    if (!source.read(offset, piece.data(), count, error)) failNothingWritten(error);
    if (!take(offset, count)) return;
  }
}

uint16_t crcOf(PackSource& source, Bytes& piece) {
  uint16_t crc = 0;
  readPieces(source, piece, [&](uint64_t, size_t count) {
    crc = crc16(piece.data(), count, crc);
    return true;
  });
  std::string error;
  if (!source.endsAtSize(error)) failNothingWritten(error);
  return crc;
}

struct Trial {
  bool finished = false;  // false: stopped, it could not win
  uint64_t size = 0;      // the packed size, or what it had reached when it stopped
};

// Runs one method over the data, every pass it needs; the packed data end up
// in packed when the method finishes.
Trial tryMethod(uint8_t method, PackSource& source, const Choice& best, Bytes& piece, Bytes& packed) {
  packed.clear();
  if (best.method != 0) packed.reserve(best.packedSize + FEED_SLACK);
  std::unique_ptr<StreamEncoder> encoder = makeEncoder(method, packed);
  for (;;) {
    bool stopped = false;
    readPieces(source, piece, [&](uint64_t, size_t count) {
      for (size_t at = 0; at < count && !stopped; at += FEED_PIECE) {
        encoder->feed(piece.data() + at, std::min(FEED_PIECE, count - at));
        stopped = !canBeat(encoder->sizeAtLeast(), method, best);
      }
      return !stopped;
    });
    bool again = !stopped && encoder->endPass();
    if (stopped || !canBeat(encoder->sizeAtLeast(), method, best)) return {false, encoder->sizeAtLeast()};
    if (!again) return {true, packed.size()};
  }
}

// The smallest method not yet refused, its packed data written (scrambled)
// behind the room for the header at `start`.
Choice chooseMethod(PackSource& source, const MemberRequest& request, const std::set<uint8_t>& refused, AtomicFile& out,
                    uint64_t start, Bytes& piece) {
  Choice best;
  Bytes packed;
  for (uint8_t method : TRIAL_ORDER) {
    if (refused.count(method) != 0 || (request.forcedMethod != 0 && method != request.forcedMethod)) continue;
    std::string line = "  method " + std::to_string(method) + ": ";
    if (isStored(method)) {
      if (request.showProgress) warnTool(line + std::to_string(source.size()) + " bytes");
      if (canBeat(source.size(), method, best)) best = {method, source.size()};
      continue;
    }
    Trial trial = tryMethod(method, source, best, piece, packed);
    if (request.showProgress) {
      std::string stopped =
          best.method == 0 ? std::string("past 4 GiB") : "it cannot beat method " + std::to_string(best.method);
      warnTool(line + std::to_string(trial.size) + " bytes" + (trial.finished ? "" : " or more, stopped: " + stopped));
    }
    if (!trial.finished) continue;
    best = {method, trial.size};
    scramble(packed.data(), packed.size(), *request.folded, 0);
    writeOutput(out, start + memberHeaderSize(method), packed.data(), packed.size());
  }
  Bytes().swap(packed);
  if (best.method == 0) return best;
  if (isStored(best.method)) {
    readPieces(source, piece, [&](uint64_t offset, size_t count) {
      scramble(piece.data(), count, *request.folded, offset);
      writeOutput(out, start + memberHeaderSize(best.method) + offset, piece.data(), count);
      return true;
    });
  }
  return best;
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
  if (descriptor_ >= 0) close(descriptor_);
}

bool FileSource::open(std::string& error) {
  descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow_ ? O_NOFOLLOW : 0));
  if (descriptor_ < 0) {
    error = "cannot open " + path_ + ": " +
            (noFollow_ && errno == ELOOP ? std::string("it became a symbolic link") : std::strerror(errno));
    return false;
  }
  struct stat status;
  if (fstat(descriptor_, &status) != 0) {
    error = "cannot read " + path_ + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = path_ + " is no regular file now";
    return false;
  }
  opened_ = status.st_ctim;
  return true;
}

bool FileSource::touched() {
  struct stat status;
  return fstat(descriptor_, &status) != 0 || status.st_ctim.tv_sec != opened_.tv_sec ||
         status.st_ctim.tv_nsec != opened_.tv_nsec;
}

bool FileSource::read(uint64_t offset, uint8_t* into, size_t count, std::string& error) {
  int failure = readFullyAt(descriptor_, offset, into, count);
  if (failure > 0) error = "cannot read " + path_ + ": " + std::strerror(failure);
  if (failure < 0) error = path_ + " changed while it was read";
  return failure == 0;
}

bool FileSource::endsAtSize(std::string& error) {
  uint8_t byte;
  ssize_t got;
  do {
    got = pread(descriptor_, &byte, 1, static_cast<off_t>(size_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) error = "cannot read " + path_ + ": " + std::strerror(errno);
  if (got > 0) error = path_ + " changed while it was read";
  return got == 0;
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
  Bytes piece(READ_PIECE);
  MemberRecord record;
  record.name = request.name;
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
