// The host build's fast path for methods 8 and 9 (decode/lzwpath/LzwFastPath.cpp).
#pragma once

// Whether methods 8 and 9 start on the fast path; on by default. The tests
// turn it off to run the general decoder alone on the same streams.
extern bool lzwFastPathEnabled;
