#include "runctl/MemoryPlan.h"

#include "archive/InputStream.h"
#include "dos/DosServices.h"
#include "output/OutputBuffer.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"

// The program's block reaches this far past the input buffer's end.
constexpr uint16_t BLOCK_SLACK = 256;

// Asks for the output block, then for the largest free block while DOS has
// less; false when DOS has no block of MIN_OUTPUT_PARAGRAPHS, or answers with
// a largest block that is no smaller than the request.
static bool allocateOutputBuffer() {
  uint16_t request = runOptions.testOnly ? TEST_OUTPUT_PARAGRAPHS : OUTPUT_PARAGRAPHS;
  uint16_t segment = 0;
  while (dosAllocateMemory(request, segment) == Status::FAILED) {
    if (segment >= request || segment < MIN_OUTPUT_PARAGRAPHS) return false;
    request = segment;
  }
  outputBuffer.storage = dosMemoryBlock(segment);
  outputBuffer.capacity = static_cast<uint16_t>(request * 16);
  return true;
}

// The largest input buffer, in 1,024-byte steps, for which the program's own
// block can be resized; false when not even the smallest fits.
static bool reserveInputBuffer() {
  for (uint16_t size = MAX_INPUT_BUFFER_SIZE; size >= MIN_INPUT_BUFFER_SIZE;
       size = static_cast<uint16_t>(size - INPUT_BUFFER_STEP)) {
    if (dosResizeProgramBlock(inputBuffer + size + BLOCK_SLACK) == Status::OK) {
      inputStream.bufferSize = size;
      return true;
    }
  }
  return false;
}

// The largest input buffer that fits the block is kept where the memory it
// leaves free holds an output buffer. Only where it leaves too little (the
// block then ends right at a step, with less than two paragraphs behind it)
// is it stepped down, each step giving DOS 64 paragraphs back. A shrink that
// DOS refuses leaves the block as it was, and the next step asks again.
static Status failForMemory(const char* message) {
  failRun(message);
  return Status::FAILED;
}

Status setUpMemoryPlan() {
  if (!reserveInputBuffer()) return failForMemory(MSG_INSUFFICIENT_MEMORY);
  while (!allocateOutputBuffer()) {
    if (inputStream.bufferSize == MIN_INPUT_BUFFER_SIZE) return failForMemory(MSG_NOT_ENOUGH_MEMORY);
    inputStream.bufferSize = static_cast<uint16_t>(inputStream.bufferSize - INPUT_BUFFER_STEP);
    (void)dosResizeProgramBlock(inputBuffer + inputStream.bufferSize + BLOCK_SLACK);
  }
  return Status::OK;
}
