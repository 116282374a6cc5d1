// Methods 8 and 9 (variable-width LZW): not decoded yet.
#include "decode/Decoders.h"

Status decodeCrunched() { return Status::OK; }
Status decodeSquashed() { return Status::OK; }
