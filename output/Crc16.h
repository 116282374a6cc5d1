// CRC-16 with the polynomial 0x8005 in its reflected form 0xA001, initial
// value 0, input and output reflected, no final XOR: 0xBB3D over "123456789".
#pragma once

#include "dos/DosTypes.h"
#include "runbase/LittleEndian.h"

constexpr uint16_t CRC16_POLYNOMIAL = 0xA001;

// The CRC of the single byte `byte`, bit by bit: what every table entry is
// made from. Tests pass other polynomials to predict damaged programs.
constexpr uint16_t crcOfByte(uint8_t byte, uint16_t polynomial = CRC16_POLYNOMIAL) {
  uint16_t crc = byte;
  for (uint8_t bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1);
  return crc;
}

constexpr void fillCrc16Table(uint16_t* table) {
  for (uint16_t i = 0; i < 256; ++i) table[i] = crcOfByte(static_cast<uint8_t>(i));
}

// Entry i is the CRC of the single byte i. The host build holds it as a
// constant. The DOS build fills it at start-up in zeroed storage, which
// spares the image 512 bytes: prepareCrc16Table runs before the damage
// self-test, so a damaged table or builder fails the test like any other
// damaged code.
#if defined(MELDIX_DOS16)
extern uint16_t CRC16_TABLE[256];
void prepareCrc16Table();
#else
extern const uint16_t CRC16_TABLE[256];
inline void prepareCrc16Table() {}
#endif

// Byte by byte: the self-test's fold and the reference for the faster ones.
template <typename BytePointer>
uint16_t updateCrc16(uint16_t crc, BytePointer bytes, uint16_t length) {
  for (uint16_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ CRC16_TABLE[(crc ^ bytes[i]) & 0xFF]);
  }
  return crc;
}

// Two bytes per step, four per loop turn, with the same table: the low byte
// of the CRC takes the first byte and the high byte the second, so one XOR
// with the pair and two table steps fold both. An odd first byte goes alone.
template <typename BytePointer>
uint16_t foldCrc16Pairs(uint16_t crc, BytePointer bytes, uint16_t length) {
  if (length & 1) {
    crc = static_cast<uint16_t>((crc >> 8) ^ CRC16_TABLE[(crc ^ bytes[0]) & 0xFF]);
    ++bytes;
    --length;
  }
  for (; length >= 2; bytes += 2, length = static_cast<uint16_t>(length - 2)) {
    crc ^= wordOf(bytes[0], bytes[1]);
    crc = static_cast<uint16_t>((crc >> 8) ^ CRC16_TABLE[crc & 0xFF]);
    crc = static_cast<uint16_t>((crc >> 8) ^ CRC16_TABLE[crc & 0xFF]);
  }
  return crc;
}

// Eight bytes per step with eight derived tables; for builds that can spare
// their 4 KB. Defined with them in output/fold/OutputCrcSliced.cpp.
uint16_t foldCrc16Sliced(uint16_t crc, const uint8_t* bytes, uint16_t length);

// How flushOutput folds the output buffer: each build links one of the
// files in output/fold/: the 386 build the pairs, the host build the slices;
// the 8086 build folds with its own loop (platform/dos8086/CrcFold.cpp).
uint16_t foldOutputCrc16(uint16_t crc, const FarByte* bytes, uint16_t length);
