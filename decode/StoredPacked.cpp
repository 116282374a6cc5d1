// Methods 1 and 2 (stored) and 3 (packed with run-length escapes).

#include "archive/InputStream.h"
#include "decode/Decoders.h"
#include "decode/RepeatExpander.h"
#include "output/OutputBuffer.h"

DecodeResult decodeStored() {
  OutputBuffer& out = outputBuffer;
  uint8_t byte = 0;
  while (nextInputByte(byte) == Status::OK) {
    if (out.count == out.capacity && flushOutput() == Status::FAILED) return DecodeResult::WRITE_FAILED_1;
    out.storage[out.count++] = byte;
  }
  return DecodeResult::DONE;
}

// Format notes:
// - The run-length escapes of decode/RepeatExpander.h over the packed bytes
//   themselves.
// - A mark that ends the member's data is dropped.
DecodeResult decodePacked() {
  resetRepeatState(true);
  uint8_t byte = 0;
  while (nextInputByte(byte) == Status::OK) {
    if (putExpandedByte(byte) == Status::FAILED) return DecodeResult::WRITE_FAILED_3;
  }
  return DecodeResult::DONE;
}
