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
#elif defined(MELDIX_DOS16)
#define DOS_FAR __seg_fs
using FarByte = DOS_FAR uint8_t;
#else
#define DOS_FAR
using FarByte = DOS_FAR uint8_t;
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
// need not fit the 76-byte self-name field; host paths can be much longer.
#if defined(MELDIX_DOS16)
constexpr uint16_t SELF_PATH_CAPACITY = 128;
#else
constexpr uint16_t SELF_PATH_CAPACITY = 4096;
#endif
