// A self-extracting file's stub as its MZ header lays it out, and the damage
// self-test that a MELDIX stub runs over its own load image. On DOS the stub
// tests itself; the host build runs the test of the file's own stub with this
// before it starts, and the tools recompute it.
#pragma once

#include "archive/MzLayout.h"
#include "dos/DosTypes.h"

// Whether a load image of layout.imageLength bytes has a MELDIX stub's
// shape: its data segment begins inside it with room for the self-name
// field, and it ends with its own length and the self-test's check word.
// A length word with any of its bytes changed is damage that the stub's
// self-test finds on DOS (the word is covered), so an image whose data
// segment begins behind code with a self-name field as the tools write it is
// a MELDIX image whatever its length word holds.
bool isMeldixImage(const LoadImageLayout& layout, const uint8_t* image);

// For a MELDIX image: the CRC-16 of the covered image (all of it but the
// self-name field and the check word), as the stub computes it in memory,
// and the check word it compares that with.
uint16_t meldixCoveredCheck(const LoadImageLayout& layout, const uint8_t* image);
uint16_t meldixStoredCheck(const LoadImageLayout& layout, const uint8_t* image);
