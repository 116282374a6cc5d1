// -a: a member that holds text with DOS line ends gets the host's. A member
// holds such text when it has no NUL byte, at least one line end, and every
// LF behind a CR; nothing else is changed, and a file of any other kind is
// written as it is.
#pragma once

#include <stdint.h>

#include "tools/common/ArchiveFormat.h"

// Larger members are written as they are: the judgement needs the whole.
constexpr uint32_t LARGEST_TEXT_MEMBER = 16u << 20;

bool holdsDosText(const Bytes& data);

// The data with each CR LF turned to LF.
Bytes withHostLineEnds(const Bytes& data);
