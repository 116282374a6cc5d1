#include "tools/common/Encoders.h"

// Not written yet.
std::optional<Bytes> encodeFixedCrunched(const Bytes&) { return std::nullopt; }
std::optional<Bytes> encodeFixedCrunchedPacked(const Bytes&) { return std::nullopt; }
