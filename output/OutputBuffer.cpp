#include "output/OutputBuffer.h"

#include "dos/DosServices.h"
#include "runbase/Run.h"

Status flushOutput() {
  OutputBuffer& out = outputBuffer;
  if (out.count == 0) return Status::OK;
  bool dropped = runEnded();
  if (!dropped && runOptions.testOnly) {
    dosDropBlock(out.storage, out.count);
  } else if (!dropped) {
    uint16_t written = 0;  // stays 0 when DOS refuses the write
    dropped = dosWriteBlock(out.handle, out.storage, out.count, written) == Status::FAILED;
    // Cooked console output ends at ^Z with a short count, so a device may
    // take less. Into a file, a created one or standard output under /P, a
    // write that is short or refused loses data: the run ends there, rather
    // than leave the verdict to a CRC that may not see the loss.
    if (written < out.count && (!runOptions.toStdout || !dosIsCharacterDevice(out.handle))) {
      failWrite('F');
      dropped = true;
    }
  }
  if (dropped) {
    out.count = 0;
    return Status::FAILED;
  }
  out.crc = foldOutputCrc16(out.crc, out.storage, out.count);
  out.count = 0;
  return Status::OK;
}
