// The verb and decoder of each compression method 1 to 9.
#pragma once

#include "archive/MemberHeader.h"
#include "dos/DosTypes.h"

constexpr uint8_t VERB_SIZE = 8;

struct MethodEntry {
  char verb[VERB_SIZE];  // no terminator; the announce line continues with "ing > "
  void (*decoder)();     // decode/Decoders.h: what a decoder may do
};

extern const MethodEntry METHOD_TABLE[MAX_METHOD + 1];  // entry 0 unused: the end marker has none
