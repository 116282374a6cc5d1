#include "decode/RepeatExpander.h"

#include "decode/Decoders.h"
#include "output/OutputBuffer.h"

Status putRepeatedBytes(uint8_t byte, uint16_t count) {
  OutputBuffer& out = outputBuffer;
  if (static_cast<uint32_t>(out.count) + count <= out.capacity) {
    FarByte* target = out.storage + out.count;
    for (uint16_t i = 0; i < count; ++i) target[i] = byte;
    out.count = static_cast<uint16_t>(out.count + count);
    return Status::OK;
  }
  for (; count != 0; --count) {
    if (putOutputByte(byte) == Status::FAILED) return Status::FAILED;
  }
  return Status::OK;
}

// After a run cut short by a failed flush the state is as after a complete
// run: lastByte 0, so the next mark repeats 0x00.
Status putExpandedByte(uint8_t byte) {
  if (!repeatState.expandRuns) return putOutputByte(byte);
  RepeatState& state = repeatState;
  if (state.lastByte == REPEAT_MARK) {
    state.lastByte = 0;
    if (byte == 0) return putOutputByte(REPEAT_MARK);
    return putRepeatedBytes(state.repeatByte, static_cast<uint16_t>(byte - 1));
  }
  state.repeatByte = state.lastByte;
  state.lastByte = byte;
  if (byte == REPEAT_MARK) return Status::OK;
  return putOutputByte(byte);
}
