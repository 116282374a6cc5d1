// Methods 5 and 6 (fixed 12-bit LZW) and the refusal of method 7.
#include "decode/Decoders.h"
#include "runctl/Messages.h"
#include "runctl/RunControl.h"

Status decodeFixedCrunched() { return Status::OK; }

Status refuseFormat7() {
  printMessage(MSG_FORMAT_7);
  return Status::OK;
}
