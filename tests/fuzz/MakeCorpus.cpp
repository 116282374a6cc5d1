// meldix-fuzz-corpus DIR: writes the fuzzer's seed corpus, small archives
// made by the packer's encoders, one member of every method whose encoder is
// ready and a few archives that mix them, each behind its tail selector byte.
// Run it again when an encoder lands; the files it writes replace the old ones.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/fuzz/FuzzInput.h"
#include "tools/common/Encoders.h"
#include "tools/common/SfxWriter.h"

namespace {

// Tail selectors, as positions in FUZZ_COMMAND_TAILS.
constexpr uint8_t NO_TAIL = 0;
constexpr uint8_t PASSWORD_TAIL = 3;
const std::string PASSWORD = "SECRET";

Bytes textSample(size_t size) {
  static const char* const WORDS[] = {"the ", "member ", "archive ", "DOS\r\n", "zzzzzzzz ", "of ", "table "};
  Bytes text;
  uint32_t state = 7;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    for (const char* at = WORDS[(state >> 16) % 7]; *at != 0 && text.size() < size; ++at)
      text.push_back(static_cast<uint8_t>(*at));
  }
  return text;
}

// Bytes of every value, runs of one byte and of the repeat mark.
Bytes binarySample(size_t size) {
  Bytes data;
  uint32_t state = 11;
  while (data.size() < size) {
    state = state * 1103515245u + 12345u;
    uint8_t byte = (state >> 20) % 6 == 0 ? 0x90 : static_cast<uint8_t>(state >> 16);
    size_t run = (state >> 8) % 5 == 0 ? 1 + (state >> 24) % 40 : 1;
    for (size_t i = 0; i < run && data.size() < size; ++i) data.push_back(byte);
  }
  return data;
}

struct Member {
  uint8_t method;
  std::string name;
  Bytes original;
};

// The member's header and packed data, scrambled when a password is given.
void appendMember(Bytes& archive, const Member& member, const std::string& password) {
  Bytes packed = member.method == 7 ? Bytes{} : encoderFor(member.method)(member.original);
  scramble(packed, foldPassword(password));
  MemberRecord record;
  record.method = member.method;
  record.setName(member.name);
  record.packedSize = static_cast<uint32_t>(packed.size());
  record.unpackedSize = static_cast<uint32_t>(member.original.size());
  record.crc = crc16(member.original);
  record.date = (44 << 9) | (6 << 5) | 15;
  record.time = (13 << 11) | (45 << 5) | 10;
  appendMemberHeader(archive, record);
  archive.insert(archive.end(), packed.begin(), packed.end());
}

bool writeSeed(const std::string& directory, const std::string& name, uint8_t selector, const Bytes& archive) {
  std::vector<uint8_t> input = fuzzInput(selector, archive);
  std::ofstream out(directory + "/" + name + ".bin", std::ios::binary);
  out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: meldix-fuzz-corpus DIR\n");
    return 2;
  }
  std::string directory = argv[1];
  const uint8_t METHODS[] = {1, 2, 3, 4, 5, 6, 8, 9};
  bool written = true;
  Bytes mixed;
  Bytes mixedScrambled;
  for (uint8_t method : METHODS) {
    std::string prefix = "m" + std::to_string(method);
    Member text{method, "TEXT" + std::to_string(method) + ".TXT", textSample(400)};
    Member binary{method, "DATA" + std::to_string(method) + ".BIN", binarySample(300)};
    Bytes textArchive;
    appendMember(textArchive, text, "");
    appendEndMarker(textArchive);
    written = writeSeed(directory, prefix + "-text", NO_TAIL, textArchive) && written;
    Bytes binaryArchive;
    appendMember(binaryArchive, binary, "");
    appendEndMarker(binaryArchive);
    written = writeSeed(directory, prefix + "-binary", NO_TAIL, binaryArchive) && written;
    appendMember(mixed, Member{method, "MIX" + std::to_string(method) + ".TXT", textSample(60 + method * 10)}, "");
    appendMember(mixedScrambled, Member{method, "PW" + std::to_string(method) + ".BIN", binarySample(80)}, PASSWORD);
  }
  appendMember(mixed, Member{7, "SEVEN.TXT", {}}, "");
  appendMember(mixed, Member{2, "EMPTY.TXT", {}}, "");
  appendEndMarker(mixed);
  appendEndMarker(mixedScrambled);
  for (uint8_t selector = 0; selector < FUZZ_COMMAND_TAILS.size(); ++selector) {
    written = writeSeed(directory, "mixed-t" + std::to_string(selector), selector, mixed) && written;
  }
  written = writeSeed(directory, "password", PASSWORD_TAIL, mixedScrambled) && written;
  Bytes stray = {'s', 't', 'r', 'a', 'y', 0x1A, 0x0C, 0x1A, 0x0A};
  Bytes strayArchive = stray;
  appendMember(strayArchive, Member{1, "STRAY.TXT", textSample(30)}, "");
  strayArchive.insert(strayArchive.end(), stray.begin(), stray.end());
  appendEndMarker(strayArchive);
  written = writeSeed(directory, "stray-bytes", NO_TAIL, strayArchive) && written;
  // Folder records: a folder, a folder within it, an empty folder (a record
  // that a record follows) and the top again.
  Bytes folders;
  appendFolderRecord(folders, "DATA");
  appendMember(folders, Member{8, "D.TXT", textSample(90)}, "");
  appendFolderRecord(folders, "DATA\\LEVELS");
  appendMember(folders, Member{1, "L.DAT", binarySample(40)}, "");
  appendFolderRecord(folders, "EMPTY");
  appendFolderRecord(folders, "");
  appendMember(folders, Member{3, "TOP.TXT", textSample(50)}, "");
  appendEndMarker(folders);
  written = writeSeed(directory, "folders", NO_TAIL, folders) && written;
  Bytes endOnly;
  appendEndMarker(endOnly);
  written = writeSeed(directory, "end-marker", NO_TAIL, endOnly) && written;
  if (!written) {
    std::fprintf(stderr, "meldix-fuzz-corpus: cannot write into %s\n", directory.c_str());
    return 1;
  }
  return 0;
}
