// meldix-seal ELF: writes the self-test check word into a linked build/meldix.
// The check word is the CRC-16 over the file bytes of every read-only
// loadable segment, in program-header order, which is what the program
// folds in memory when it starts.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/common/Crc16.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: meldix-seal ELF\n");
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64) {
    std::fprintf(stderr, "meldix-seal: %s is no 64-bit ELF file\n", argv[1]);
    return 1;
  }
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  uint16_t crc = 0;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    size_t at = header.e_phoff + size_t{i} * header.e_phentsize;
    if (at + sizeof segment > file.size()) return 1;
    std::memcpy(&segment, file.data() + at, sizeof segment);
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
    if (segment.p_offset + segment.p_filesz > file.size()) return 1;
    crc = crc16(file.data() + segment.p_offset, segment.p_filesz, crc);
  }
  static const char MARKER[] = "MLDXSEAL";
  std::vector<size_t> places;
  for (size_t at = 0; at + 10 <= file.size(); ++at) {
    if (std::memcmp(file.data() + at, MARKER, 8) == 0) places.push_back(at);
  }
  if (places.size() != 1) {
    std::fprintf(stderr, "meldix-seal: expected one seal marker in %s, found %zu\n", argv[1], places.size());
    return 1;
  }
  std::fstream output(argv[1], std::ios::binary | std::ios::in | std::ios::out);
  output.seekp(static_cast<std::streamoff>(places[0] + 8));
  const char word[2] = {static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
  output.write(word, 2);
  std::printf("meldix-seal: check word %04X\n", crc);
  return output ? 0 : 1;
}
