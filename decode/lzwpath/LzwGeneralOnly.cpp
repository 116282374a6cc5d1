// The DOS build decodes methods 8 and 9 with the general decoder alone: its
// table area has no room for the fast path's tables. It is compiled once for
// both methods, which keeps the image small: its settings are the ones each
// method puts into methodSettings before it starts.
#include "decode/Decoders.h"
#include "decode/LzwDecoder.h"

static LzwSettings methodSettings;

DecodeResult decodeCrunched() {
  methodSettings = CRUNCHED_SETTINGS;
  return decodeLzw<methodSettings>();
}

DecodeResult decodeSquashed() {
  methodSettings = SQUASHED_SETTINGS;
  return decodeLzw<methodSettings>();
}
