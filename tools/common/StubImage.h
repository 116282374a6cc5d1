// The finished stub that self-extracting files are made from, embedded by the build.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern const uint32_t STUB_IMAGE_LENGTH;    // load image length: the archive starts this far behind the MZ header
extern const size_t STUB_SELF_NAME_OFFSET;  // file offset of the 76-byte self-name field
extern const size_t STUB_FILE_SIZE;
extern const unsigned char STUB_FILE[];

constexpr size_t SELF_NAME_SIZE = 76;
