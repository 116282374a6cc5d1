// The MZ header of a DOS program, as far as MELDIX reads or writes it: the
// stub finds its archive behind the header and the load image, the host and
// the tools read the layout of any file's stub, and the build writes the
// header of its own programs. Each field's place is stated here alone.
#pragma once

#include "dos/DosTypes.h"

constexpr uint8_t MZ_SIGNATURE_FIRST = 'M';
constexpr uint8_t MZ_SIGNATURE_SECOND = 'Z';
constexpr uint8_t MZ_LAST_PAGE_BYTES_OFFSET = 2;    // bytes in the last page; 0: the page is full
constexpr uint8_t MZ_PAGES_OFFSET = 4;              // 512-byte pages of the file, the header's among them
constexpr uint8_t MZ_HEADER_PARAGRAPHS_OFFSET = 8;  // the header's size in paragraphs
constexpr uint8_t MZ_INITIAL_SS_OFFSET = 14;        // a MELDIX stub's data segment, in paragraphs of the image
constexpr uint32_t MZ_PAGE_SIZE = 512;
constexpr uint16_t MZ_PARAGRAPH_SIZE = 16;

// The fields read here all lie in the header's first 16 bytes.
constexpr uint16_t MZ_LAYOUT_READ_SIZE = 16;

// Whether the bytes begin with "MZ".
bool hasMzSignature(const uint8_t* head);

// The header's size in bytes: its paragraphs × 16.
uint32_t mzHeaderBytes(const uint8_t* head);

struct LoadImageLayout {
  uint32_t headerBytes;  // header paragraphs × 16
  uint32_t imageLength;  // the load image by page count and last-page bytes; 0 when none is declared
  uint32_t dataStart;    // image offset of a MELDIX stub's data segment: the initial SS × 16
};

// Reads the layout from the file's first MZ_LAYOUT_READ_SIZE bytes; fails
// when they do not begin with "MZ".
Status readLoadImageLayout(const uint8_t* head, LoadImageLayout& layout);
