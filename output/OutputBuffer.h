// The output buffer with the running CRC-16 of the current member.
//
// Decoders store into `storage` at `count` themselves or through
// putOutputByte; the buffer is written and folded into the CRC when it is
// full and once after each member.
#pragma once

#include "dos/DosTypes.h"
#include "output/Crc16.h"
#include "runbase/RunState.h"

constexpr uint16_t OUTPUT_PARAGRAPHS = 0x900;       // 36,864 bytes
constexpr uint16_t TEST_OUTPUT_PARAGRAPHS = 0xFE0;  // 65,024 bytes under /T
constexpr uint16_t MIN_OUTPUT_PARAGRAPHS = 2;

// OutputBuffer: runbase/RunState.h.
inline constexpr OutputBuffer& outputBuffer = runState.output;

// Writes and folds the held bytes and empties the buffer. A short or refused
// write ends the run (place letter F) unless the output is a character
// device under /P, which may take less; a write that the device refuses
// drops the bytes unfolded and fails (decode/Decoders.h: what a decoder
// does then). Once the run has ended, by this or anything else, every flush
// drops the bytes and fails.
Status flushOutput();

inline Status putOutputByte(uint8_t byte) {
  OutputBuffer& out = outputBuffer;
  if (out.count == out.capacity && flushOutput() == Status::FAILED) return Status::FAILED;
  out.storage[out.count++] = byte;
  return Status::OK;
}
