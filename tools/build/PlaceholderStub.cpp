// meldix-placeholder-stub CPU OUT.EXE OUT.selfname: a stand-in stub of the
// real one's shape (an MZ header and a load image that starts with the
// self-name field) for builds without the DOS toolchain, one for each
// processor (8086 or 386), which its image names behind the message so that
// the two differ. Should a file made from it reach DOS all the same, it says
// what it is in one line and exits with code 1, in instructions that every
// x86 from the 8086 on runs. OUT.selfname gets the self-name field's offset,
// as the finishing step of a real stub writes it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/MzLayout.h"
#include "runbase/Run.h"

namespace {

constexpr size_t HEADER_BYTES = 32;
constexpr size_t IMAGE_BYTES = 4096;
constexpr size_t CODE_OFFSET = 0x50;  // in the load image, behind the self-name field
constexpr size_t MESSAGE_OFFSET = CODE_OFFSET + 16;
static_assert(CODE_OFFSET >= SELF_NAME_FIELD_SIZE);

// DOS function 09h prints up to the '$'.
const char MESSAGE[] = "This file holds the MELDIX placeholder stub, not the DOS program.\r\n$";

void putWord(std::vector<unsigned char>& bytes, size_t offset, size_t value) {
  bytes[offset] = static_cast<unsigned char>(value & 0xFF);
  bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: meldix-placeholder-stub CPU OUT.EXE OUT.selfname\n");
    return 2;
  }
  const std::string tag = std::string("placeholder for the ") + argv[1] + " stub";
  std::vector<unsigned char> stub(HEADER_BYTES + IMAGE_BYTES, 0);
  size_t total = stub.size();
  stub[0] = MZ_SIGNATURE_FIRST;
  stub[1] = MZ_SIGNATURE_SECOND;
  putWord(stub, MZ_LAST_PAGE_BYTES_OFFSET, total % MZ_PAGE_SIZE);
  putWord(stub, MZ_PAGES_OFFSET, (total + MZ_PAGE_SIZE - 1) / MZ_PAGE_SIZE);
  putWord(stub, MZ_HEADER_PARAGRAPHS_OFFSET, HEADER_BYTES / MZ_PARAGRAPH_SIZE);
  putWord(stub, 12, 0xFFFF);               // maximum allocation
  putWord(stub, MZ_INITIAL_SS_OFFSET, 0);  // SS, relative to the load image
  putWord(stub, 16, IMAGE_BYTES);          // SP: the stack grows down from the image's end
  putWord(stub, 20, CODE_OFFSET);          // IP
  putWord(stub, 22, 0);                    // CS, relative to the load image

  for (uint16_t i = 0; i < SELF_NAME_FIELD_SIZE; ++i)
    stub[HEADER_BYTES + i] = selfNameFieldByte(DISTRIBUTED_NAME, DISTRIBUTED_NAME_LENGTH, i);

  // CS is the load image's segment, so image offsets are CS offsets.
  // clang-format off
  const unsigned char code[] = {
      0x0E,                                              // push cs
      0x1F,                                              // pop ds
      0xBA, MESSAGE_OFFSET & 0xFF, MESSAGE_OFFSET >> 8,  // mov dx, MESSAGE
      0xB4, 0x09,                                        // mov ah, 09h: print up to the '$'
      0xCD, 0x21,                                        // int 21h
      0xB8, 0x01, 0x4C,                                  // mov ax, 4C01h: exit with code 1
      0xCD, 0x21,                                        // int 21h
  };
  // clang-format on
  static_assert(sizeof code <= MESSAGE_OFFSET - CODE_OFFSET);
  std::memcpy(stub.data() + HEADER_BYTES + CODE_OFFSET, code, sizeof code);
  std::memcpy(stub.data() + HEADER_BYTES + MESSAGE_OFFSET, MESSAGE, sizeof MESSAGE - 1);
  std::memcpy(stub.data() + HEADER_BYTES + MESSAGE_OFFSET + sizeof MESSAGE, tag.data(), tag.size());

  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(stub.data(), 1, stub.size(), out) != stub.size()) return 1;
  if (std::fclose(out) != 0) return 1;
  FILE* offset = std::fopen(argv[3], "w");
  if (offset == nullptr || std::fprintf(offset, "%zu\n", HEADER_BYTES) < 0) return 1;
  return std::fclose(offset) == 0 ? 0 : 1;
}
