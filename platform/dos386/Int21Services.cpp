// The DOS services over INT 21h that MELDIX.EXE makes in its own way; the
// others are platform/dos16/Int21Services.cpp, over callInt21 here.
//
// The program runs in a small memory model: code in CS, everything else in
// one segment with DS = ES = SS. Pointers are offsets in that segment; the
// output block is reached through FS, and GS serves as a scratch segment for
// reading the PSP, the environment block and the code segment.
#include "dos/DosServices.h"
#include "platform/dos16/CommonServices.h"
#include "platform/dos16/ImageLayout.h"
#include "platform/dos16/Int21.h"

using ScratchByte = __seg_gs const uint8_t;

namespace {

uint16_t meldixCodeSegment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// The segment of a near address: DS, fixed once the entry code has set it.
uint16_t dataSegment() {
  uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

// GS points at segment until the next call; reads through ScratchByte
// pointers must follow the call, which the memory clobber keeps in order.
ScratchByte* scratchSegment(uint16_t segment) {
  asm volatile("movw %0, %%gs" : : "r"(segment) : "memory");
  return static_cast<ScratchByte*>(nullptr);
}

uint16_t environmentSegment() {
  ScratchByte* psp = scratchSegment(meldixPspSegment);
  return static_cast<uint16_t>(psp[PSP_ENVIRONMENT_SEGMENT] | psp[PSP_ENVIRONMENT_SEGMENT + 1] << 8);
}

}  // namespace

bool callInt21(Int21Registers& registers) {
  bool carry;
  asm volatile("int $0x21\n\tsetc %1"
               : "+a"(registers.ax), "=qm"(carry), "+b"(registers.bx), "+c"(registers.cx), "+d"(registers.dx)
               :
               : "memory", "cc");
  return carry;
}

// DOS takes the bytes from DS:DX, so DS is the block's segment (in FS) for
// the length of the call; nothing in between touches the program's data.
Status dosWriteBlock(uint16_t handle, const FarByte* buffer, uint16_t count, uint16_t& bytesWritten) {
  bool carry;
  uint16_t ax = 0x4000;
  asm volatile(
      "pushw %%ds\n\t"
      "pushw %%fs\n\t"
      "popw %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds\n\t"
      "setc %1"
      : "+a"(ax), "=qm"(carry)
      : "b"(handle), "c"(count), "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(buffer)))
      : "memory", "cc");
  if (!carry) bytesWritten = ax;
  return statusOf(carry);
}

// The block stays reachable through FS for the rest of the run: nothing
// else in the program loads FS.
FarByte* dosMemoryBlock(uint16_t segment) {
  asm volatile("movw %0, %%fs" : : "r"(segment) : "memory");
  return static_cast<FarByte*>(nullptr);
}

// 4Ah takes the block's segment in ES, which the compiled code relies on
// being DS everywhere else.
Status dosResizeProgramBlock(const uint8_t* blockEnd) {
  // Never above MOST_PROGRAM_BLOCK_PARAGRAPHS, which fits 16 bits.
  uint16_t paragraphs = static_cast<uint16_t>(static_cast<uint16_t>(dataSegment() - meldixPspSegment) +
                                              (reinterpret_cast<uintptr_t>(blockEnd) >> 4));
  bool carry;
  uint16_t ax = 0x4A00;
  uint16_t bx = paragraphs;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w3, %%es\n\t"
      "int $0x21\n\t"
      "popw %%es\n\t"
      "setc %1"
      : "+a"(ax), "=qm"(carry), "+b"(bx)
      : "r"(meldixPspSegment)
      : "memory", "cc");
  return statusOf(carry);
}

void dosCopyCommandTail(uint8_t* destination) {
  ScratchByte* psp = scratchSegment(meldixPspSegment);
  uint8_t length = psp[PSP_COMMAND_TAIL];
  if (length > MAX_TAIL_BYTES) length = MAX_TAIL_BYTES;
  destination[0] = length;
  for (uint8_t i = 0; i < length; ++i) destination[1 + i] = psp[PSP_COMMAND_TAIL + 1 + i];
}

uint8_t dosEnvironmentByte(uint16_t offset) { return scratchSegment(environmentSegment())[offset]; }

// The covered image: the whole code segment as loaded, then the data segment
// from behind the self-name field up to the check word: the constants, the
// message texts and the initialised variables, which nothing has written yet
// when the self-test runs. The entry code writes only zeroed storage.
uint16_t dosCopyCoveredImage(uint32_t offset, uint8_t* destination, uint16_t capacity) {
  uint32_t codeSize = reinterpret_cast<uintptr_t>(meldixCodeSize);
  bool inCode = offset < codeSize;
  uint32_t end = inCode ? codeSize : codeSize + (reinterpret_cast<uintptr_t>(&meldixCheckWord) - SELF_NAME_FIELD_END);
  if (offset >= end) return 0;
  uint16_t count = capacity < COVERED_CHUNK ? capacity : COVERED_CHUNK;
  if (end - offset < count) count = static_cast<uint16_t>(end - offset);
  if (inCode) {
    ScratchByte* code = scratchSegment(meldixCodeSegment());
    for (uint16_t i = 0; i < count; ++i) destination[i] = code[offset + i];
  } else {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(SELF_NAME_FIELD_END + (offset - codeSize));
    for (uint16_t i = 0; i < count; ++i) destination[i] = data[i];
  }
  return count;
}

// 60h: the fully qualified form of a name (drive, root, no . or ..).
bool dosQualifyName(const char* name, char* qualified) {
  bool carry;
  uint16_t ax = 0x6000;
  asm volatile("int $0x21\n\tsetc %1"
               : "+a"(ax), "=qm"(carry)
               : "S"(nearOffset(name)), "D"(nearOffset(qualified))
               : "memory", "cc");
  return !carry;
}
