#include "output/OutputBuffer.h"

#include "dos/DosServices.h"
#include "runbase/Run.h"

OutputBuffer outputBuffer;

Status flushOutput() {
  OutputBuffer& out = outputBuffer;
  if (out.count == 0) return Status::OK;
  if (!runOptions.testOnly) {
    uint16_t written = 0;
    if (dosWriteBlock(out.handle, out.storage, out.count, written) == Status::FAILED) {
      out.count = 0;
      return Status::FAILED;
    }
    if (written < out.count && !runOptions.toStdout) failWrite('F');
  }
  out.crc = foldOutputCrc16(out.crc, out.storage, out.count);
  out.count = 0;
  return Status::OK;
}
