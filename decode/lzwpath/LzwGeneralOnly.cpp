// The DOS build decodes methods 8 and 9 with the general decoder alone: its
// table area has no room for the fast path's tables.
#include "decode/Decoders.h"
#include "decode/LzwDecoder.h"

DecodeResult decodeCrunched() { return decodeLzw<CRUNCHED_SETTINGS>(); }
DecodeResult decodeSquashed() { return decodeLzw<SQUASHED_SETTINGS>(); }
