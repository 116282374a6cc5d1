// Packing a file's data by each method, as the stub decodes it. Each encoder
// returns the member's packed data (before any scrambling), or nullopt when
// the method cannot hold this data.
#pragma once

#include <optional>

#include "tools/common/ArchiveFormat.h"

std::optional<Bytes> encodeStored(const Bytes& data);          // methods 1 and 2
Bytes repeatPack(const Bytes& data);                           // the run-length escapes of methods 3, 6 and 8
std::optional<Bytes> encodePacked(const Bytes& data);          // method 3
std::optional<Bytes> encodeSqueezed(const Bytes& data);        // method 4
std::optional<Bytes> encodeFixedCrunched(const Bytes& data);   // method 5
std::optional<Bytes> encodeFixedCrunchedPacked(const Bytes& data);  // method 6
std::optional<Bytes> encodeCrunched(const Bytes& data);        // method 8
std::optional<Bytes> encodeSquashed(const Bytes& data);        // method 9

// The encoder of a method, or nullptr for 0, 7 and above 9.
using Encoder = std::optional<Bytes> (*)(const Bytes&);
Encoder encoderFor(uint8_t method);
