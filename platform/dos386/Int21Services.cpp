// The DOS services over INT 21h, for MELDIX.EXE.
//
// The program runs in a small memory model: code in CS, everything else in
// one segment with DS = ES = SS. Pointers are offsets in that segment; the
// output block is reached through FS, and GS serves as a scratch segment for
// reading the PSP, the environment block and the code segment.
#include "dos/DosServices.h"
#include "platform/dos16/CommonServices.h"
#include "platform/dos16/ImageLayout.h"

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

// One INT 21h call with AX, BX, CX, DX in and AX out; returns the carry flag.
struct Registers {
  uint16_t ax, bx, cx, dx;
};

bool callDos(Registers& registers) {
  bool carry;
  asm volatile("int $0x21\n\tsetc %1"
               : "+a"(registers.ax), "=qm"(carry), "+b"(registers.bx), "+c"(registers.cx), "+d"(registers.dx)
               :
               : "memory", "cc");
  return carry;
}

uint16_t nearOffset(const void* address) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(address)); }

Status statusOf(bool carry) { return carry ? Status::FAILED : Status::OK; }

Status callWithHandleResult(Registers registers, uint16_t& handle) {
  bool carry = callDos(registers);
  if (!carry) handle = registers.ax;
  return statusOf(carry);
}

}  // namespace

void dosDisplayCharacter(uint8_t character) {
  Registers registers = {0x0200, 0, 0, character};
  (void)callDos(registers);
}

void dosFlushAndReadLine(uint8_t* block) {
  Registers registers = {0x0C0A, 0, 0, nearOffset(block)};
  (void)callDos(registers);
}

// DOS 1.x answers 0 in AL.
uint8_t dosMajorVersion() {
  Registers registers = {0x3000, 0, 0, 0};
  (void)callDos(registers);
  return static_cast<uint8_t>(registers.ax);
}

// No links and no other program in the folder: truncating replaces.
Status dosCreateFile(const char* path, bool, uint16_t& handle) {
  return callWithHandleResult({0x3C00, 0, 0, nearOffset(path)}, handle);
}

Status dosOpenFile(const char* path, uint8_t access, uint16_t& handle) {
  return callWithHandleResult({static_cast<uint16_t>(0x3D00 | access), 0, 0, nearOffset(path)}, handle);
}

void dosCloseFile(uint16_t handle) {
  Registers registers = {0x3E00, handle, 0, 0};
  (void)callDos(registers);
}

// Every function of the program takes its arguments in registers (see
// meldix-short-calls), so a service with four is inlined into its callers:
// a call would take the fourth on the stack. The optimiser does so by
// itself for the writes, which each have one caller; the read and the seek
// have two.
[[gnu::always_inline]] Status dosReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& bytesRead) {
  return callWithHandleResult({0x3F00, handle, count, nearOffset(buffer)}, bytesRead);
}

Status dosWriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& bytesWritten) {
  return callWithHandleResult({0x4000, handle, count, nearOffset(buffer)}, bytesWritten);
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

[[gnu::always_inline]] Status dosMoveFilePointer(uint16_t handle, uint32_t offset, SeekOrigin origin,
                                                 uint32_t& position) {
  Registers registers = {static_cast<uint16_t>(0x4200 | static_cast<uint8_t>(origin)), handle,
                         static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset)};
  bool carry = callDos(registers);
  if (!carry) position = static_cast<uint32_t>(registers.dx) << 16 | registers.ax;
  return statusOf(carry);
}

// Bit 7 of the device word in DX marks a character device.
void dosDropBlock(const FarByte*, uint16_t) {}

bool dosIsCharacterDevice(uint16_t handle) {
  Registers registers = {0x4400, handle, 0, 0};
  return !callDos(registers) && (registers.dx & 0x80) != 0;
}

Status dosAllocateMemory(uint16_t paragraphs, uint16_t& segmentOrLargest) {
  Registers registers = {0x4800, paragraphs, 0, 0};
  bool carry = callDos(registers);
  segmentOrLargest = carry ? registers.bx : registers.ax;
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

void dosTerminate(uint8_t exitCode) {
  for (;;) {
    Registers registers = {static_cast<uint16_t>(0x4C00 | exitCode), 0, 0, 0};
    (void)callDos(registers);
  }
}

Status dosSetFileDateTime(uint16_t handle, uint16_t time, uint16_t date) {
  Registers registers = {0x5701, handle, time, date};
  return statusOf(callDos(registers));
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

uint16_t dosStoredCheckWord() { return meldixCheckWord; }
