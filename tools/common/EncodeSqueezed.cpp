#include "tools/common/Encoders.h"

// Not written yet.
std::optional<Bytes> encodeSqueezed(const Bytes&) { return std::nullopt; }
