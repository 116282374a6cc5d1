// The DOS builds decode methods 8 and 9 with the general decoder alone: their
// table area has no room for the fast path's tables.
//
// The 386 program compiles that decoder once for both methods, which keeps
// its image within its budget: its settings are the ones each method puts
// into methodSettings before it starts. The 8086 program has the room for a
// copy of its own for each method, with the settings as constants, and needs
// it more: on an 8088 the shared copy's settings read from storage take
// method 9 from about 330 to about 470 seconds a 360 KB floppy.
#include "decode/Decoders.h"
#include "decode/LzwDecoder.h"

#if defined(MELDIX_DOS8086)

DecodeResult decodeCrunched() { return decodeLzw<CRUNCHED_SETTINGS>(); }
DecodeResult decodeSquashed() { return decodeLzw<SQUASHED_SETTINGS>(); }

#else

static LzwSettings methodSettings;

DecodeResult decodeCrunched() {
  methodSettings = CRUNCHED_SETTINGS;
  return decodeLzw<methodSettings>();
}

DecodeResult decodeSquashed() {
  methodSettings = SQUASHED_SETTINGS;
  return decodeLzw<methodSettings>();
}

#endif
