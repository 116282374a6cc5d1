/*
 * One pass over the bytes judges them, a separate one copies them without the paired CRs.
 */
#include "tools/unpack/TextLines.h"

bool holdsDosText(const Bytes& data) {
  bool lineEnd = false;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == 0) return false;
    if (data[i] != '\n') continue;
    // Testing i first keeps i - 1 from wrapping.
    if (i == 0 || data[i - 1] != '\r') return false;
    lineEnd = true;
  }
  return lineEnd;
}

Bytes withHostLineEnds(const Bytes& data) {
  Bytes converted;
  converted.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    // CR CR LF becomes CR LF; a CR as last byte stays.
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    converted.push_back(data[i]);
  }
  return converted;
}
