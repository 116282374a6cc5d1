// Where the embedded stub's self-test region lies, for the tools that judge a
// stub without running it: file offsets into STUB_FILE, the check word as a
// 16-bit little-endian word right behind the region. A build whose stub
// image does not say leaves STUB_COVERED_LENGTH at 0, and the tools then
// judge the stub by comparing it with STUB_FILE alone.
#pragma once

#include <stddef.h>

extern const size_t STUB_COVERED_START;
extern const size_t STUB_COVERED_LENGTH;
