// meldix-seal PROGRAM: writes the self-test check word into a linked host
// runner, build/meldix (ELF) or meldix.exe (PE). The check word is the
// CRC-16 over the file bytes of what the program folds in memory when it
// starts: every read-only loadable segment of an ELF file, in program-header
// order; every read-only section of a PE file that stays loaded, in section
// order, as far as both its file data and its size in memory reach.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/common/Crc16.h"

namespace {

template <typename Value>
bool readAt(const std::vector<uint8_t>& file, size_t at, Value& value) {
  if (at > file.size() || sizeof value > file.size() - at) return false;
  std::memcpy(&value, file.data() + at, sizeof value);
  return true;
}

bool foldElf(const std::vector<uint8_t>& file, uint16_t& crc) {
  Elf64_Ehdr header;
  if (!readAt(file, 0, header)) return false;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    if (!readAt(file, header.e_phoff + size_t{i} * header.e_phentsize, segment)) return false;
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
    if (segment.p_offset + segment.p_filesz > file.size()) return false;
    crc = crc16(file.data() + segment.p_offset, segment.p_filesz, crc);
  }
  return true;
}

// The PE fields the fold reads: the header's offset in the DOS header, the
// section count and the optional header's size in the file header, then the
// section table.
constexpr size_t PE_OFFSET_FIELD = 0x3C;
constexpr uint32_t SECTION_WRITABLE = 0x80000000;
constexpr uint32_t SECTION_DISCARDABLE = 0x02000000;

struct PeSection {
  char name[8];
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
  uint32_t unused[3];
  uint32_t characteristics;
};
static_assert(sizeof(PeSection) == 40);

bool foldPe(const std::vector<uint8_t>& file, uint16_t& crc) {
  uint32_t peOffset = 0;
  uint16_t sectionCount = 0, optionalSize = 0;
  if (!readAt(file, PE_OFFSET_FIELD, peOffset) || !readAt(file, size_t{peOffset} + 6, sectionCount) ||
      !readAt(file, size_t{peOffset} + 20, optionalSize))
    return false;
  size_t table = size_t{peOffset} + 24 + optionalSize;
  for (unsigned i = 0; i < sectionCount; ++i) {
    PeSection section;
    if (!readAt(file, table + i * sizeof section, section)) return false;
    if ((section.characteristics & (SECTION_WRITABLE | SECTION_DISCARDABLE)) != 0 || section.rawSize == 0) continue;
    size_t length = section.virtualSize < section.rawSize ? section.virtualSize : section.rawSize;
    if (size_t{section.rawOffset} + length > file.size()) return false;
    crc = crc16(file.data() + section.rawOffset, length, crc);
  }
  return true;
}

bool isPe(const std::vector<uint8_t>& file) {
  uint32_t peOffset = 0;
  return file.size() > 2 && file[0] == 'M' && file[1] == 'Z' && readAt(file, PE_OFFSET_FIELD, peOffset) &&
         size_t{peOffset} + 4 <= file.size() && std::memcmp(file.data() + peOffset, "PE\0\0", 4) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: meldix-seal PROGRAM\n");
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  uint16_t crc = 0;
  bool elf = file.size() >= sizeof(Elf64_Ehdr) && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0 &&
             file[EI_CLASS] == ELFCLASS64;
  if (!elf && !isPe(file)) {
    std::fprintf(stderr, "meldix-seal: %s is neither a 64-bit ELF file nor a PE file\n", argv[1]);
    return 1;
  }
  if (!(elf ? foldElf(file, crc) : foldPe(file, crc))) {
    std::fprintf(stderr, "meldix-seal: %s is cut short\n", argv[1]);
    return 1;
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
