// Method 4 (squeezed): not decoded yet; the member's CRC check reports it.
#include "decode/Decoders.h"

Status decodeSqueezed() { return Status::OK; }
