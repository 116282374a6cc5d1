#include "tools/common/Encoders.h"

// Not written yet.
std::optional<Bytes> encodeCrunched(const Bytes&) { return std::nullopt; }
std::optional<Bytes> encodeSquashed(const Bytes&) { return std::nullopt; }
