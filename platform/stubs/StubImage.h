// The finished stub that self-extracting files are made from, embedded by the build.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern const uint32_t STUB_IMAGE_LENGTH;    // load image length: the archive starts this far behind the MZ header
extern const size_t STUB_SELF_NAME_OFFSET;  // file offset of the 76-byte self-name field
extern const size_t STUB_FILE_SIZE;
extern const unsigned char STUB_FILE[];
// True in a build without the DOS program: the stub is then a stand-in of the
// real one's shape that only says what it is, and the tools that make
// self-extracting files refuse to (see requireDosStub).
extern const bool STUB_IS_PLACEHOLDER;

constexpr size_t SELF_NAME_SIZE = 76;
