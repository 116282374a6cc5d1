// Types shared by the core and every implementation of the DOS services.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The result of every operation that can fail. Callers must look at it.
enum class [[nodiscard]] Status : uint8_t{OK, FAILED};

// The output buffer lives in a memory block of its own, outside the program's
// segment. On the 386 DOS program it is reached through FS; on a host it is
// ordinary memory. The 8086 program is compiled for a 16-bit machine whose
// assembly keeps no address spaces, so there a far byte is a class whose
// loads and stores are the two far-access pseudo-instructions that the
// translation to 8086 assembly turns into moves through ES (which holds the
// block's segment for the whole run).
#if defined(MELDIX_DOS8086)
struct FarByte {
  uint8_t nearImage;  // never read or written directly: only the address counts

  operator uint8_t() const {
    uint8_t value;
    asm volatile("meldix.farload %1, %0" : "=r"(value) : "r"(&nearImage));
    return value;
  }
  FarByte& operator=(uint8_t value) {
    asm volatile("meldix.farstore %0, %1" : : "r"(value), "r"(&nearImage) : "memory");
    return *this;
  }
  FarByte& operator=(const FarByte& other) { return *this = static_cast<uint8_t>(other); }
};
// The 8086 copies a string into far memory fastest with one instruction:
// the third pseudo-instruction is a string move from DS:SI to ES:DI of CX
// bytes, with the operands in the compiled code's registers that the
// translation keeps in DI, SI and CX.
constexpr bool FAR_COPY_IN_ONE_MOVE = true;
inline void copyToFar(FarByte* target, const uint8_t* source, uint16_t count) {
  register FarByte* to asm("r15") = target;
  register const uint8_t* from asm("r14") = source;
  register uint16_t left asm("r12") = count;
  asm volatile("meldix.farcopy %0, %1, %2" : "+r"(to), "+r"(from), "+r"(left) : : "memory");
}
#else
#if defined(MELDIX_DOS16)
#define DOS_FAR __seg_fs
#else
#define DOS_FAR
#endif
using FarByte = DOS_FAR uint8_t;
// Elsewhere moves of several bytes at once do better (decode/LzwDecoder.h).
constexpr bool FAR_COPY_IN_ONE_MOVE = false;
inline void copyToFar(FarByte* target, const uint8_t* source, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) target[i] = source[i];
}
#endif

// Storage that the DOS build must place at fixed spots of its image:
// the self-name field first in the data segment, the input buffer last.
#if defined(MELDIX_DOS16)
#define DOS_SELF_NAME_SECTION __attribute__((section(".selfname")))
#define DOS_LAST_IN_SEGMENT __attribute__((section(".lastinsegment")))
#else
#define DOS_SELF_NAME_SECTION
#define DOS_LAST_IN_SEGMENT
#endif

// Room for the program's own path, with its zero byte: on DOS as long as a
// fully qualified name (the form 60h gives, 127 characters at most), which
// need not fit the self-name field (runbase/Run.h); host paths can be much longer.
#if defined(MELDIX_DOS16)
constexpr uint16_t SELF_PATH_CAPACITY = 128;
#else
constexpr uint16_t SELF_PATH_CAPACITY = 4096;
#endif
