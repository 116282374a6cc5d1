// The archive behind the stub's load image: member headers, the end marker,
// and the walk from one member to the next.
#pragma once

#include "dos/DosTypes.h"

constexpr uint8_t HEADER_MARK = 0x1A;
constexpr uint8_t END_METHOD = 0;
constexpr uint8_t MAX_METHOD = 9;
constexpr uint8_t NAME_FIELD_SIZE = 13;

struct MemberHeader {
  uint8_t method;                 // 0 is the end marker
  uint8_t name[NAME_FIELD_SIZE];  // as stored; zero-terminated unless the archive is malformed
  uint32_t packedSize;
  uint16_t date;          // DOS packed date, handed unchanged to the date stamp
  uint16_t time;          // DOS packed time
  uint16_t crc;           // CRC-16 of the uncompressed data
  uint32_t unpackedSize;  // for method 1 equal to packedSize; no decoder relies on it
};

extern MemberHeader memberHeader;

// Checks the MZ signature and positions the input at the first member header.
void seekArchiveStart();

// Reads the next header (scanning past stray bytes) and sets the input stream
// up for the member's data. On failure "=== Invalid archive format!" has been
// printed.
Status readMemberHeader();

// Positions the container behind the current member's packed data.
void skipToNextMember();
