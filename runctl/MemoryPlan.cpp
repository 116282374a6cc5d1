#include "runctl/MemoryPlan.h"

#include "archive/InputStream.h"
#include "dos/DosServices.h"
#include "output/OutputBuffer.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"

// The program's block reaches this far past the input buffer's end.
constexpr uint16_t BLOCK_SLACK = 256;

// The largest input buffer, in 1,024-byte steps, for which the program's own
// block can be resized.
static void reserveInputBuffer() {
  for (uint16_t size = MAX_INPUT_BUFFER_SIZE; size >= MIN_INPUT_BUFFER_SIZE;
       size = static_cast<uint16_t>(size - INPUT_BUFFER_STEP)) {
    if (dosResizeProgramBlock(inputBuffer + size + BLOCK_SLACK) == Status::OK) {
      inputStream.bufferSize = size;
      return;
    }
  }
  failRun(MSG_INSUFFICIENT_MEMORY);
}

// Asks for the output block, then for the largest free block while DOS has
// less. A request that cannot shrink any further ends the run like a grant
// that is too small.
static void allocateOutputBuffer() {
  uint16_t request = runOptions.testOnly ? TEST_OUTPUT_PARAGRAPHS : OUTPUT_PARAGRAPHS;
  uint16_t segment = 0;
  while (dosAllocateMemory(request, segment) == Status::FAILED) {
    if (segment >= request || segment < MIN_OUTPUT_PARAGRAPHS) failRun(MSG_NOT_ENOUGH_MEMORY);
    request = segment;
  }
  if (request < MIN_OUTPUT_PARAGRAPHS) failRun(MSG_NOT_ENOUGH_MEMORY);
  outputBuffer.storage = dosMemoryBlock(segment);
  outputBuffer.capacity = static_cast<uint16_t>(request * 16);
}

void setUpMemoryPlan() {
  reserveInputBuffer();
  allocateOutputBuffer();
}
