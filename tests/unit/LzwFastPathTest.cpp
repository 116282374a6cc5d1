// The host's fast path for methods 8 and 9 against the general decoder
// alone: on damaged streams (bits flipped, stretches overwritten, data cut
// short, codes a well-formed stream never sends) and on sound ones, through
// the buffer sizes, modes, a password, a full disk and a refused write, the
// two runs must write the same bytes, messages and exit code, call for call.
#include <gtest/gtest.h>

#include "tests/fuzz/FuzzInput.h"
#include "tests/unit/LzwCodeStream.h"
#include "tests/unit/MemoryDosRunSupport.h"
#include "tools/common/Encoders.h"

namespace {

const std::string NAME = "LZW.DAT";

Bytes join(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Text, machine code, repeat marks and runs: strings of every length, marks
// inside strings and at their ends, and a dictionary that fills and clears.
Bytes mixedData() {
  Bytes marks;
  for (int i = 0; i < 6000; ++i) marks.push_back(static_cast<uint8_t>(i % 5 < 2 ? 0x90 : i / 5));
  return join(join(join(sampleText(40000, 21), sampleBinary(30000, 22)), marks),
              join(Bytes(3000, 0x90), sampleText(20000, 23)));
}

class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t below(uint32_t limit) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) % limit;
  }

 private:
  uint32_t state_;
};

struct Damaged {
  std::string what;
  Bytes packed;
};

// A sound stream of the packer's, damaged in each of several ways at places
// spread over it.
std::vector<Damaged> damagedStreams(uint8_t method) {
  const Bytes sound = encoderFor(method)(mixedData());
  std::vector<Damaged> streams = {{"sound", sound}};
  Lcg random(method * 7919u);
  for (int i = 0; i < 24; ++i) {
    Bytes flipped = sound;
    size_t at = random.below(static_cast<uint32_t>(sound.size()));
    flipped[at] = static_cast<uint8_t>(flipped[at] ^ (1u << random.below(8)));
    streams.push_back({"bit flipped at byte " + std::to_string(at), flipped});
  }
  for (int i = 0; i < 12; ++i) {
    Bytes overwritten = sound;
    size_t at = random.below(static_cast<uint32_t>(sound.size() - 16));
    for (size_t k = 0; k < 16; ++k) overwritten[at + k] = static_cast<uint8_t>(random.below(256));
    streams.push_back({"16 bytes overwritten at " + std::to_string(at), overwritten});
  }
  for (int i = 0; i < 8; ++i) {
    size_t length = random.below(static_cast<uint32_t>(sound.size()));
    streams.push_back({"cut after " + std::to_string(length) + " bytes", Bytes(sound.begin(), sound.begin() + length)});
  }
  return streams;
}

Bytes packedFor(uint8_t method, const Bytes& codes) { return method == 8 ? join(Bytes{12}, codes) : codes; }

// Codes a well-formed stream never sends, each where the fast path must
// hand over: the general decoder then decodes or refuses them.
std::vector<Damaged> craftedStreams(uint8_t method) {
  unsigned largestWidth = method == 8 ? 12 : 13;
  std::vector<unsigned> filling(600, 'a');
  filling.insert(filling.end(), {'b', 0x90, 3, 700});
  const std::vector<std::pair<const char*, Bytes>> rows = {
      {"a first code of 256 or more", CodeStream().put({300, 'a', 257}).bytes()},
      {"a first code above the roots after clear codes", CodeStream().clear().clear().put({511, 'b'}).bytes()},
      {"a code above nextFreeCode", CodeStream().put({'a', 'b', 300, 'c', 259}).bytes()},
      {"a code above nextFreeCode right after a clear", CodeStream().put({'a', 'b'}).clear().put({258, 'c'}).bytes()},
      {"a chain that loops on itself", CodeStream().put({'a', 258, 'b', 258}).bytes()},
      {"a chain into a slot never written", CodeStream().put({'a', 300, 258}).bytes()},
      {"a code above nextFreeCode as a group's last code",
       CodeStream().put({'a', 'b', 'c', 'd', 'e', 'f', 'g', 400}).bytes()},
      {"a code above nextFreeCode after the width steps", growingStream(filling, largestWidth).bytes()},
      {"a mark awaiting its count when a code above nextFreeCode comes", CodeStream().put({'X', 0x90, 270, 4}).bytes()},
  };
  std::vector<Damaged> streams;
  for (const auto& [what, codes] : rows) streams.push_back({what, packedFor(method, codes)});
  return streams;
}

struct Mode {
  const char* what;
  std::string tail;
  MemoryDosSetup setup;
  bool scrambled = false;
};

std::vector<Mode> modes() {
  std::vector<Mode> list;
  for (const BufferSetup& buffers : bufferSetups()) list.push_back({buffers.what, "", buffers.setup});
  list.push_back({"/P", " /P", {}});
  list.push_back({"/T", " /T", {}});
  list.push_back({"a password", " /GSecret", {}, true});
  MemoryDosSetup fullDisk;
  fullDisk.diskSpace = 50000;
  list.push_back({"a full disk", "", fullDisk});
  MemoryDosSetup refusedWrite;
  refusedWrite.faultCall = DosCall::WRITE;
  refusedWrite.faultKind = FaultKind::ERROR;
  refusedWrite.faultIndex = 1;
  refusedWrite.largestBlockParagraphs = 0x100;
  list.push_back({"a refused write", "", refusedWrite});
  return list;
}

// The member between two others, so that what comes after it shows as well;
// the one in front leaves its entries in the tables.
void expectSameRuns(uint8_t method, const Damaged& stream, const Mode& mode) {
  Bytes packed = stream.packed;
  Bytes before = sampleText(5000, 31);
  Bytes beforePacked = encodeSquashed(before);
  if (mode.scrambled) {
    scramble(packed, foldPassword("Secret"));
    scramble(beforePacked, foldPassword("Secret"));
  }
  Bytes archive = ArchiveBuilder()
                      .member(9, "FIRST.DAT", beforePacked, before)
                      .member(method, NAME, packed, mixedData())
                      .stored("NEXT.TXT", bytesOf("next"))
                      .end()
                      .bytes();
  MemoryDosSetup setup = mode.setup;
  setup.commandTail = mode.tail;
  setup.programPath = TEST_PROGRAM_PATH;
  setup.files[TEST_PROGRAM_PATH] = selfExtractingFile(archive);
  setup.recordCalls = true;
  MemoryDosResult fast = runFuzzSetup(setup);
  MemoryDosResult general = runWithGeneralLzwDecoder(setup);
  for (const std::string& difference : differencesFromGeneralDecoder(fast, general)) {
    ADD_FAILURE() << "method " << int{method} << ", " << stream.what << ", " << mode.what << ": " << difference;
  }
}

class LzwFastPath : public testing::TestWithParam<uint8_t> {};

TEST_P(LzwFastPath, DamagedStreamsRunAsOnTheGeneralDecoder) {
  for (const Damaged& stream : damagedStreams(GetParam())) {
    for (const Mode& mode : modes()) expectSameRuns(GetParam(), stream, mode);
  }
}

TEST_P(LzwFastPath, CodesAWellFormedStreamNeverSendsRunAsOnTheGeneralDecoder) {
  for (const Damaged& stream : craftedStreams(GetParam())) {
    for (const Mode& mode : modes()) expectSameRuns(GetParam(), stream, mode);
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, LzwFastPath, testing::Values(uint8_t{8}, uint8_t{9}),
                         [](const testing::TestParamInfo<uint8_t>& method) {
                           return method.param == 8 ? "Crunched" : "Squashed";
                         });

}  // namespace
