// The DOS services over INT 21h, for MELDIX86.EXE.
//
// The program runs in a small memory model: code in CS, everything else in
// one segment with DS = SS. Pointers are offsets in that segment. ES holds
// the output block's segment once the memory plan has it (the far bytes of
// dos/DosTypes.h go through ES); the primitives in Primitives.S keep it.
#include "dos/DosServices.h"
#include "platform/dos16/CommonServices.h"
#include "platform/dos16/ImageLayout.h"

// Entry.S and Primitives.S, in 8086 assembly.
extern "C" {
// The registers of one INT 21h call, in and out; DS and ES as given.
struct DosRegisters {
  uint16_t ax, bx, cx, dx, si, di, ds, es;
};
// Loads the registers, calls INT 21h, stores AX to DI back and returns CF.
bool meldixInt21(DosRegisters* registers);
// One byte of another segment.
uint8_t meldixPeekByte(uint16_t segment, uint16_t offset);
// Loads ES, the segment of every far byte from now on.
void meldixSetFarSegment(uint16_t segment);

// The segments as the entry code set them.
extern uint16_t meldixDataSegment;
extern uint16_t meldixCodeSegment;
}

namespace {

uint16_t farSegment;

uint16_t nearOffset(const volatile void* address) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(address));
}

Status statusOf(bool carry) { return carry ? Status::FAILED : Status::OK; }

// A call with the program's own DS, and its ES unless one is given.
bool callDos(DosRegisters& registers) {
  registers.ds = meldixDataSegment;
  if (registers.es == 0) registers.es = meldixDataSegment;
  return meldixInt21(&registers);
}

bool callDos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, DosRegisters& registers) {
  registers = {ax, bx, cx, dx, 0, 0, 0, 0};
  return callDos(registers);
}

Status callWithHandleResult(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t& handle) {
  DosRegisters registers;
  bool carry = callDos(ax, bx, cx, dx, registers);
  if (!carry) handle = registers.ax;
  return statusOf(carry);
}

void callIgnoringResult(uint16_t ax, uint16_t bx, uint16_t dx) {
  DosRegisters registers;
  (void)callDos(ax, bx, 0, dx, registers);
}

uint16_t environmentSegment() {
  return static_cast<uint16_t>(meldixPeekByte(meldixPspSegment, PSP_ENVIRONMENT_SEGMENT) |
                               meldixPeekByte(meldixPspSegment, PSP_ENVIRONMENT_SEGMENT + 1) << 8);
}

}  // namespace

void dosDisplayCharacter(uint8_t character) { callIgnoringResult(0x0200, 0, character); }

void dosFlushAndReadLine(uint8_t* block) { callIgnoringResult(0x0C0A, 0, nearOffset(block)); }

// DOS 1.x answers 0 in AL.
uint8_t dosMajorVersion() {
  DosRegisters registers;
  (void)callDos(0x3000, 0, 0, 0, registers);
  return static_cast<uint8_t>(registers.ax);
}

// No links and no other program in the folder: truncating replaces.
Status dosCreateFile(const char* path, bool, uint16_t& handle) {
  return callWithHandleResult(0x3C00, 0, 0, nearOffset(path), handle);
}

Status dosOpenFile(const char* path, uint8_t access, uint16_t& handle) {
  return callWithHandleResult(static_cast<uint16_t>(0x3D00 | access), 0, 0, nearOffset(path), handle);
}

void dosCloseFile(uint16_t handle) { callIgnoringResult(0x3E00, handle, 0); }

Status dosReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& bytesRead) {
  return callWithHandleResult(0x3F00, handle, count, nearOffset(buffer), bytesRead);
}

Status dosWriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& bytesWritten) {
  return callWithHandleResult(0x4000, handle, count, nearOffset(buffer), bytesWritten);
}

// DOS takes the bytes from DS:DX: DS is the block's segment for the call.
Status dosWriteBlock(uint16_t handle, const FarByte* buffer, uint16_t count, uint16_t& bytesWritten) {
  DosRegisters registers = {0x4000, handle, count, nearOffset(buffer), 0, 0, farSegment, farSegment};
  bool carry = meldixInt21(&registers);
  if (!carry) bytesWritten = registers.ax;
  return statusOf(carry);
}

Status dosMoveFilePointer(uint16_t handle, uint32_t offset, SeekOrigin origin, uint32_t& position) {
  DosRegisters registers;
  bool carry = callDos(static_cast<uint16_t>(0x4200 | static_cast<uint8_t>(origin)), handle,
                       static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset), registers);
  if (!carry) position = static_cast<uint32_t>(registers.dx) << 16 | registers.ax;
  return statusOf(carry);
}

// Bit 7 of the device word in DX marks a character device.
void dosDropBlock(const FarByte*, uint16_t) {}

bool dosIsCharacterDevice(uint16_t handle) {
  DosRegisters registers;
  return !callDos(0x4400, handle, 0, 0, registers) && (registers.dx & 0x80) != 0;
}

Status dosAllocateMemory(uint16_t paragraphs, uint16_t& segmentOrLargest) {
  DosRegisters registers;
  bool carry = callDos(0x4800, paragraphs, 0, 0, registers);
  segmentOrLargest = carry ? registers.bx : registers.ax;
  return statusOf(carry);
}

// The block stays reachable through ES for the rest of the run.
FarByte* dosMemoryBlock(uint16_t segment) {
  farSegment = segment;
  meldixSetFarSegment(segment);
  return static_cast<FarByte*>(nullptr);
}

// 4Ah takes the block's segment in ES.
Status dosResizeProgramBlock(const uint8_t* blockEnd) {
  // A 16-bit sum that cannot wrap: it is never above
  // MOST_PROGRAM_BLOCK_PARAGRAPHS, which fits 16 bits.
  uint16_t paragraphs = static_cast<uint16_t>(meldixDataSegment - meldixPspSegment + (nearOffset(blockEnd) >> 4));
  DosRegisters registers = {0x4A00, paragraphs, 0, 0, 0, 0, 0, meldixPspSegment};
  return statusOf(callDos(registers));
}

void dosTerminate(uint8_t exitCode) {
  for (;;) callIgnoringResult(static_cast<uint16_t>(0x4C00 | exitCode), 0, 0);
}

Status dosSetFileDateTime(uint16_t handle, uint16_t time, uint16_t date) {
  DosRegisters registers;
  return statusOf(callDos(0x5701, handle, time, date, registers));
}

void dosCopyCommandTail(uint8_t* destination) {
  uint8_t length = meldixPeekByte(meldixPspSegment, PSP_COMMAND_TAIL);
  if (length > MAX_TAIL_BYTES) length = MAX_TAIL_BYTES;
  destination[0] = length;
  for (uint8_t i = 0; i < length; ++i) {
    destination[1 + i] = meldixPeekByte(meldixPspSegment, static_cast<uint16_t>(PSP_COMMAND_TAIL + 1 + i));
  }
}

uint8_t dosEnvironmentByte(uint16_t offset) { return meldixPeekByte(environmentSegment(), offset); }

bool dosQualifyName(const char* name, char* qualified) {
  DosRegisters registers = {0x6000, 0, 0, 0, nearOffset(name), nearOffset(qualified), 0, meldixDataSegment};
  return !callDos(registers);
}

// The covered image: the whole code segment as loaded, then the data segment
// from behind the self-name field up to the check word: the constants, the
// message texts and the initialised variables, which nothing has written yet
// when the self-test runs. The entry code writes only zeroed storage.
uint16_t dosCopyCoveredImage(uint32_t offset, uint8_t* destination, uint16_t capacity) {
  uint16_t codeSize = nearOffset(meldixCodeSize);
  bool inCode = offset < codeSize;
  uint32_t end = inCode ? codeSize : uint32_t{codeSize} + (nearOffset(&meldixCheckWord) - SELF_NAME_FIELD_END);
  if (offset >= end) return 0;
  uint16_t count = capacity < COVERED_CHUNK ? capacity : COVERED_CHUNK;
  if (end - offset < count) count = static_cast<uint16_t>(end - offset);
  uint16_t from = static_cast<uint16_t>(inCode ? offset : SELF_NAME_FIELD_END + (offset - codeSize));
  uint16_t segment = inCode ? meldixCodeSegment : meldixDataSegment;
  for (uint16_t i = 0; i < count; ++i) destination[i] = meldixPeekByte(segment, static_cast<uint16_t>(from + i));
  return count;
}

uint16_t dosStoredCheckWord() { return meldixCheckWord; }
