// The DOS services over INT 21h that MELDIX86.EXE makes in its own way; the
// others are platform/dos16/Int21Services.cpp, over callInt21 here.
//
// The program runs in a small memory model: code in CS, everything else in
// one segment with DS = SS. Pointers are offsets in that segment. ES holds
// the output block's segment once the memory plan has it (the far bytes of
// dos/DosTypes.h go through ES); the primitives in Primitives.S keep it.
#include "dos/DosServices.h"
#include "platform/dos16/CommonServices.h"
#include "platform/dos16/ImageLayout.h"
#include "platform/dos16/Int21.h"

// Entry.S and Primitives.S, in 8086 assembly.
extern "C" {
// The registers of one INT 21h call that needs more than AX to DX, in and
// out; DS and ES as given.
struct DosRegisters {
  uint16_t ax, bx, cx, dx, si, di, ds, es;
};
// Loads the registers, calls INT 21h, stores AX to DI back and returns CF.
bool meldixInt21(DosRegisters* registers);
// The same with AX to DX alone, DS and ES as they are.
bool meldixInt21Short(Int21Registers* registers);
// One byte of another segment.
uint8_t meldixPeekByte(uint16_t segment, uint16_t offset);
// count bytes of another segment.
void meldixCopyFromSegment(uint8_t* destination, uint16_t segment, uint16_t offset, uint16_t count);
// Loads ES, the segment of every far byte from now on.
void meldixSetFarSegment(uint16_t segment);

// The segments as the entry code set them.
extern uint16_t meldixDataSegment;
extern uint16_t meldixCodeSegment;
}

namespace {

uint16_t farSegment;

uint16_t environmentSegment() {
  return static_cast<uint16_t>(meldixPeekByte(meldixPspSegment, PSP_ENVIRONMENT_SEGMENT) |
                               meldixPeekByte(meldixPspSegment, PSP_ENVIRONMENT_SEGMENT + 1) << 8);
}

// A call with the program's own DS, and its ES unless one is given.
bool callDos(DosRegisters& registers) {
  registers.ds = meldixDataSegment;
  if (registers.es == 0) registers.es = meldixDataSegment;
  return meldixInt21(&registers);
}

}  // namespace

bool callInt21(Int21Registers& registers) { return meldixInt21Short(&registers); }

// DOS takes the bytes from DS:DX: DS is the block's segment for the call.
Status dosWriteBlock(uint16_t handle, const FarByte* buffer, uint16_t count, uint16_t& bytesWritten) {
  DosRegisters registers = {0x4000, handle, count, nearOffset(buffer), 0, 0, farSegment, farSegment};
  bool carry = meldixInt21(&registers);
  if (!carry) bytesWritten = registers.ax;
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
  meldixCopyFromSegment(destination, segment, from, count);
  return count;
}
