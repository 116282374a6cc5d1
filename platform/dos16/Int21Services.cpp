// The DOS services that both DOS programs make alike over INT 21h with AX to
// DX (platform/dos16/Int21.h). Each program's own Int21Services.cpp keeps
// what needs other registers or segments: the output block (40h from it, its
// segment), 4Ah on the PSP's block, 60h, and the bytes of the PSP, the
// environment and the program's own image.
#include "dos/DosServices.h"
#include "platform/dos16/ImageLayout.h"
#include "platform/dos16/Int21.h"

namespace {

// The calls by their registers in: the 8086 program keeps them in registers
// to the one place that stores them; the 386 program inlines these (five
// arguments) and stores them at each call.
INT21_FOUR_ARGUMENTS bool callInt21(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, Int21Registers& registers) {
  registers = {ax, bx, cx, dx};
  return callInt21(registers);
}

INT21_FOUR_ARGUMENTS Status callWithHandleResult(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t& handle) {
  Int21Registers registers;
  bool carry = callInt21(ax, bx, cx, dx, registers);
  if (!carry) handle = registers.ax;
  return statusOf(carry);
}

void callIgnoringResult(uint16_t ax, uint16_t bx, uint16_t dx) {
  Int21Registers registers;
  (void)callInt21(ax, bx, 0, dx, registers);
}

}  // namespace

void dosDisplayCharacter(uint8_t character) { callIgnoringResult(0x0200, 0, character); }

void dosFlushAndReadLine(uint8_t* block) { callIgnoringResult(0x0C0A, 0, nearOffset(block)); }

// DOS 1.x answers 0 in AL.
uint8_t dosMajorVersion() {
  Int21Registers registers;
  (void)callInt21(0x3000, 0, 0, 0, registers);
  return static_cast<uint8_t>(registers.ax);
}

// No links and no other program in the folder: truncating replaces.
Status dosCreateFile(const char* path, bool, uint16_t& handle) {
  return callWithHandleResult(0x3C00, 0, 0, nearOffset(path), handle);
}

void dosMakeFolder(const char* path) { callIgnoringResult(0x3900, 0, nearOffset(path)); }

Status dosOpenFile(const char* path, uint8_t access, uint16_t& handle) {
  return callWithHandleResult(static_cast<uint16_t>(0x3D00 | access), 0, 0, nearOffset(path), handle);
}

void dosCloseFile(uint16_t handle) { callIgnoringResult(0x3E00, handle, 0); }

INT21_FOUR_ARGUMENTS Status dosReadFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& bytesRead) {
  return callWithHandleResult(0x3F00, handle, count, nearOffset(buffer), bytesRead);
}

// Inlined by the optimiser into its one caller.
Status dosWriteFile(uint16_t handle, const uint8_t* buffer, uint16_t count, uint16_t& bytesWritten) {
  return callWithHandleResult(0x4000, handle, count, nearOffset(buffer), bytesWritten);
}

INT21_FOUR_ARGUMENTS Status dosMoveFilePointer(uint16_t handle, uint32_t offset, SeekOrigin origin,
                                               uint32_t& position) {
  Int21Registers registers;
  bool carry = callInt21(static_cast<uint16_t>(0x4200 | static_cast<uint8_t>(origin)), handle,
                         static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset), registers);
  if (!carry) position = static_cast<uint32_t>(registers.dx) << 16 | registers.ax;
  return statusOf(carry);
}

void dosDropBlock(const FarByte*, uint16_t) {}

// Bit 7 of the device word in DX marks a character device.
bool dosIsCharacterDevice(uint16_t handle) {
  Int21Registers registers;
  return !callInt21(0x4400, handle, 0, 0, registers) && (registers.dx & 0x80) != 0;
}

Status dosAllocateMemory(uint16_t paragraphs, uint16_t& segmentOrLargest) {
  Int21Registers registers;
  bool carry = callInt21(0x4800, paragraphs, 0, 0, registers);
  segmentOrLargest = carry ? registers.bx : registers.ax;
  return statusOf(carry);
}

Status dosSetFileDateTime(uint16_t handle, uint16_t time, uint16_t date) {
  Int21Registers registers;
  return statusOf(callInt21(0x5701, handle, time, date, registers));
}

uint16_t dosStoredCheckWord() { return meldixCheckWord; }
