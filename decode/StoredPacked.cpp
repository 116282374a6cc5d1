// Methods 1 and 2 (stored) and 3 (packed with run-length escapes).

#include "archive/InputStream.h"
#include "decode/Decoders.h"
#include "decode/RepeatExpander.h"
#include "output/OutputBuffer.h"
#include "runbase/Run.h"

void decodeStored() {
  OutputBuffer& out = outputBuffer;
  uint8_t byte = 0;
  while (nextInputByte(byte) == Status::OK) {
    if (out.count == out.capacity && flushOutput() == Status::FAILED) failWrite('1');
    out.storage[out.count++] = byte;
  }
}

// Format notes:
// - The byte after a mark is always a count, even when it is REPEAT_MARK.
// - A run repeats the byte that came as itself just before the mark; after an
//   escaped mark or another run that is 0x00, not the mark or the run's byte.
// - A mark that ends the member's data is dropped.
void decodePacked() {
  OutputBuffer& out = outputBuffer;
  uint8_t previous = 0;
  uint8_t byte = 0;
  while (nextInputByte(byte) == Status::OK) {
    uint16_t copies = 1;
    if (byte == REPEAT_MARK) {
      uint8_t count = 0;
      if (nextInputByte(count) == Status::FAILED) break;
      if (count == 0) {
        previous = 0;
      } else {
        byte = previous;
        copies = static_cast<uint16_t>(count - 1);
        previous = 0;
      }
    } else {
      previous = byte;
    }
    for (; copies != 0; --copies) {
      if (out.count == out.capacity && flushOutput() == Status::FAILED) failWrite('3');
      out.storage[out.count++] = byte;
    }
  }
}
