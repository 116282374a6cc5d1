// Types shared by the core and every implementation of the DOS services.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The result of every operation that can fail. Callers must look at it.
enum class [[nodiscard]] Status : uint8_t { OK, FAILED };

// The output buffer lives in a memory block of its own, outside the program's
// segment. On DOS it is reached through FS; on a host it is ordinary memory.
#if defined(MELDIX_DOS16)
#define DOS_FAR __seg_fs
#else
#define DOS_FAR
#endif
using FarByte = DOS_FAR uint8_t;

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
