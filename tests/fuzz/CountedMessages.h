// The messages that count an error. A run's exit code is their number in its
// transcript (up to 255), as long as no member data are typed into it (/P).
#pragma once

#include <cstring>
#include <string>

inline const char* const COUNTED_MESSAGES[] = {
    "\r\n=== Invalid archive format!",
    "\r\nNo matching file(s) found.",
    " - WARNING: file CRC does not match!",
    " - CREATE failed.",
    " - error writing file, or disk full (",
    "\r\nI/O error reading from ",
    "\r\nUnable to open ",
    "\r\nBad header signature on ",
    " - unsafe file name, skipped",
    " - path too long",
    " - invalid decode tree count",
    " - ERROR: invalid file codes",
    "\r\nAbort: Stack overflow",  // the 12-bit LZW decoder counts it as well
    "Insufficient memory.",
    "Not enough memory.",
    "\r\nInvalid filespec(s)",
};

inline size_t countedMessages(const std::string& transcript) {
  size_t count = 0;
  for (const char* message : COUNTED_MESSAGES) {
    size_t length = std::strlen(message);
    for (size_t at = transcript.find(message); at != std::string::npos; at = transcript.find(message, at + length))
      ++count;
  }
  return count;
}
