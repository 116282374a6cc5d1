// One INT 21h call, the primitive each DOS program gives its shared services
// (platform/dos16/Int21Services.cpp) in its own instructions: AX, BX, CX and
// DX in and out, DS the program's data segment, ES left as it is.
#pragma once

#include "dos/DosTypes.h"

struct Int21Registers {
  uint16_t ax, bx, cx, dx;
};

#if defined(MELDIX_DOS8086)
// Either calling convention passes four arguments in registers.
#define INT21_FOUR_ARGUMENTS
#else
// Every function of the 386 program takes its arguments in registers (see
// meldix-short-calls), three at most: a function with four or five is
// inlined into its callers.
#define INT21_FOUR_ARGUMENTS [[gnu::always_inline]]
#endif

// Returns the carry flag.
bool callInt21(Int21Registers& registers);

inline Status statusOf(bool carry) { return carry ? Status::FAILED : Status::OK; }

// The offset of an address in the program's segment.
inline uint16_t nearOffset(const volatile void* address) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(address));
}
