// meldix-finish-stub ELF IMAGE OUT.EXE SELF_NAME_OFFSET_FILE [SIZE_LIMIT]:
// turns a linked DOS program into MELDIX.EXE or MELDIX86.EXE.
//
// IMAGE is the load image as objcopy lays it out (code, then the data
// segment's file part); ELF, the linked program, tells where its parts lie.
// The step writes the image length into STUB_IMAGE_LENGTH, then the CRC-16 of
// the covered image as the check word, and puts an MZ header without
// relocations in front. The file offset of the self-name field goes to
// SELF_NAME_OFFSET_FILE for the step that embeds the stub in the host tools.
#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/MzLayout.h"
#include "runbase/Run.h"
#include "tools/common/Crc16.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t HEADER_BYTES = 32;
constexpr uint16_t MAX_ALLOCATION = 0xFFFF;
// Floppy users pay the stub in every self-extracting file: a larger image
// fails the build. The 386 program's limit, unless another is given.
constexpr size_t SIZE_LIMIT = 12288;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "meldix-finish-stub: %s\n", message.c_str());
  std::exit(1);
}

Bytes readAll(const char* path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) fail(std::string("cannot read ") + path);
  return Bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
}

template <typename T>
T readAt(const Bytes& file, size_t offset) {
  if (offset + sizeof(T) > file.size()) fail("the ELF file is cut short");
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// Every defined symbol of the 32-bit ELF file, by name.
std::map<std::string, uint32_t> symbolsOf(const Bytes& elf) {
  if (elf.size() < sizeof(Elf32_Ehdr) || std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0 || elf[EI_CLASS] != ELFCLASS32) {
    fail("the linked program is no 32-bit ELF file");
  }
  auto header = readAt<Elf32_Ehdr>(elf, 0);
  std::map<std::string, uint32_t> symbols;
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    auto table = readAt<Elf32_Shdr>(elf, header.e_shoff + size_t{i} * header.e_shentsize);
    if (table.sh_type != SHT_SYMTAB) continue;
    auto names = readAt<Elf32_Shdr>(elf, header.e_shoff + size_t{table.sh_link} * header.e_shentsize);
    for (size_t at = table.sh_offset; at + sizeof(Elf32_Sym) <= table.sh_offset + table.sh_size;
         at += sizeof(Elf32_Sym)) {
      auto symbol = readAt<Elf32_Sym>(elf, at);
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= names.sh_size) continue;
      const char* name = reinterpret_cast<const char*>(elf.data() + names.sh_offset + symbol.st_name);
      symbols[std::string(name, strnlen(name, names.sh_size - symbol.st_name))] = symbol.st_value;
    }
  }
  return symbols;
}

void putWord(Bytes& bytes, size_t offset, size_t value) {
  if (value > 0xFFFF) fail("a header field does not fit 16 bits");
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: meldix-finish-stub ELF IMAGE OUT.EXE SELF_NAME_OFFSET_FILE [SIZE_LIMIT]\n");
    return 2;
  }
  size_t sizeLimit = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : SIZE_LIMIT;
  std::string programName = argv[3];
  programName = programName.substr(programName.find_last_of('/') + 1);
  std::map<std::string, uint32_t> symbols = symbolsOf(readAll(argv[1]));
  auto symbol = [&](const char* name) {
    auto found = symbols.find(name);
    // The program never writes the self-name field; the tools do, in the
    // finished file. An optimiser that takes it for a constant folds its
    // reads and drops it.
    if (found == symbols.end() && std::strcmp(name, "selfNameField") == 0) {
      fail(
          "the linked program has no symbol selfNameField: the optimiser removed the self-name field, since "
          "the program never writes it (the tools write it into the finished file); it must be read as it lies "
          "in memory (volatile)");
    }
    if (found == symbols.end()) fail(std::string("the linked program has no symbol ") + name);
    return size_t{found->second};
  };
  size_t codeSize = symbol("meldixCodeSize");
  size_t entry = symbol("meldixEntry");
  size_t selfName = symbol("selfNameField");
  size_t coveredStart = symbol("meldixCoveredDataStart");
  size_t lengthField = symbol("STUB_IMAGE_LENGTH");
  size_t checkWord = symbol("meldixCheckWord");
  size_t dataEnd = symbol("meldixImageDataEnd");
  size_t bssStart = symbol("meldixBssStart");
  size_t bssEnd = symbol("meldixBssEnd");
  size_t stackBottom = symbol("meldixStackBottom");
  size_t stackTop = symbol("meldixStackTop");
  size_t minimumEnd = symbol("meldixMinimumEnd");
  size_t segmentEnd = symbol("meldixSegmentEnd");

  Bytes image = readAll(argv[2]);
  if (codeSize % 16 != 0 || image.size() != codeSize + dataEnd) {
    fail("the image holds " + std::to_string(image.size()) + " bytes, the linked program " + std::to_string(codeSize) +
         " of code and " + std::to_string(dataEnd) + " of data");
  }
  if (selfName != 0 || coveredStart != SELF_NAME_FIELD_SIZE || lengthField + 4 > checkWord ||
      checkWord + 2 != dataEnd) {
    fail("the data segment does not begin with the self-name field and end with the length and the check word");
  }
  for (uint16_t i = 0; i < SELF_NAME_FIELD_SIZE; ++i) {
    if (image[codeSize + i] != selfNameFieldByte(DISTRIBUTED_NAME, DISTRIBUTED_NAME_LENGTH, i))
      fail("the self-name field does not hold the distributed name");
  }

  size_t imageLength = image.size();
  for (size_t i = 0; i < 4; ++i) image[codeSize + lengthField + i] = static_cast<uint8_t>(imageLength >> (8 * i));
  uint16_t check = crc16(image.data(), codeSize);
  check = crc16(image.data() + codeSize + coveredStart, checkWord - coveredStart, check);
  image[codeSize + checkWord] = static_cast<uint8_t>(check);
  image[codeSize + checkWord + 1] = static_cast<uint8_t>(check >> 8);

  // DOS gives the program at least the memory up to a minimal input buffer;
  // it rounds the load image up to whole paragraphs itself.
  size_t fileSize = HEADER_BYTES + imageLength;
  size_t minimumParagraphs = (codeSize + minimumEnd + 15) / 16 - imageLength / 16;
  Bytes header(HEADER_BYTES, 0);
  header[0] = MZ_SIGNATURE_FIRST;
  header[1] = MZ_SIGNATURE_SECOND;
  putWord(header, MZ_LAST_PAGE_BYTES_OFFSET, fileSize % MZ_PAGE_SIZE);
  putWord(header, MZ_PAGES_OFFSET, (fileSize + MZ_PAGE_SIZE - 1) / MZ_PAGE_SIZE);
  putWord(header, 6, 0);  // no relocations
  putWord(header, MZ_HEADER_PARAGRAPHS_OFFSET, HEADER_BYTES / MZ_PARAGRAPH_SIZE);
  putWord(header, 10, minimumParagraphs);
  putWord(header, 12, MAX_ALLOCATION);
  putWord(header, MZ_INITIAL_SS_OFFSET, codeSize / MZ_PARAGRAPH_SIZE);
  putWord(header, 16, stackTop);  // SP
  putWord(header, 20, entry);     // IP
  putWord(header, 22, 0);         // CS
  putWord(header, 24, 0x1C);      // where relocations would start

  std::printf(
      "%s: load image %zu bytes of at most %zu (%zu of code, %zu of data), check word %04X\n"
      "  data segment: self-name field 0-%zu, constants and data %zu-%zu, zeroed storage %zu-%zu,\n"
      "  stack area %zu-%zu, input buffer from %zu (segment used up to %zu of 65,536)\n",
      programName.c_str(), imageLength, sizeLimit, codeSize, dataEnd, check, size_t{SELF_NAME_FIELD_SIZE} - 1,
      coveredStart, dataEnd - 1, bssStart, bssEnd - 1, stackBottom, stackTop - 1, stackTop, segmentEnd);
  if (imageLength > sizeLimit) {
    std::remove(argv[3]);
    fail("the load image of " + std::to_string(imageLength) + " bytes is above the limit of " +
         std::to_string(sizeLimit));
  }

  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  std::ofstream offsetFile(argv[4], std::ios::trunc);
  offsetFile << HEADER_BYTES + codeSize + selfName << "\n";
  if (!out || !offsetFile) fail(std::string("cannot write ") + argv[3]);

  return 0;
}
