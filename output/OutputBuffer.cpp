#include "output/OutputBuffer.h"

#include "dos/DosServices.h"
#include "runbase/Run.h"

OutputBuffer outputBuffer;

Status flushOutput() {
  OutputBuffer& out = outputBuffer;
  if (out.count == 0) return Status::OK;
  if (!runOptions.testOnly) {
    uint16_t written = 0;  // stays 0 when DOS refuses the write
    bool refused = dosWriteBlock(out.handle, out.storage, out.count, written) == Status::FAILED;
    if (written < out.count) {
      // Cooked console output ends at ^Z with a short count, so a device
      // may take less; into a file (or pipe) under /P, as into a created
      // file, a short write is a write error, and so is a refused one there.
      if (runOptions.toStdout ? !dosIsCharacterDevice(out.handle) : !refused) failWrite('F');
      if (refused) {
        out.count = 0;
        return Status::FAILED;
      }
    }
  }
  out.crc = foldOutputCrc16(out.crc, out.storage, out.count);
  out.count = 0;
  return Status::OK;
}
