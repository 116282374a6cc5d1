#include "tools/common/StubCoverage.h"

// Stand-ins that a generated stub image overrides by defining the same names.
__attribute__((weak)) extern const size_t STUB_COVERED_START = 0;
__attribute__((weak)) extern const size_t STUB_COVERED_LENGTH = 0;
