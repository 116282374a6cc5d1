// Running archives through the whole program on the in-memory DOS.
#pragma once

#include <vector>

#include "platform/memory/MemoryDos.h"
#include "tests/support/TestArchive.h"

constexpr const char* TEST_PROGRAM_PATH = "C:\\TEST.EXE";

inline MemoryDosResult runArchive(const Bytes& archive, const std::string& tail = "", MemoryDosSetup setup = {}) {
  setup.commandTail = tail;
  setup.programPath = TEST_PROGRAM_PATH;
  setup.files[TEST_PROGRAM_PATH] = selfExtractingFile(archive);
  return runOnMemoryDos(setup);
}

// What every run writes before its member lines.
inline std::string memoryDosRunStart(bool testing = false) {
  return bannerText() + CRLF + (testing ? "Testing: " : "Archive:  ") + TEST_PROGRAM_PATH + std::string(1, '\0');
}

// One run through default buffers, a 32-byte output buffer and a 1,024-byte
// input buffer, so that refills and flushes fall at every place.
struct BufferSetup {
  const char* what;
  MemoryDosSetup setup;
};

inline std::vector<BufferSetup> bufferSetups() {
  MemoryDosSetup smallOutput;
  smallOutput.largestBlockParagraphs = 2;
  MemoryDosSetup smallInput;
  smallInput.inputBufferLimit = 1024;
  return {{"default buffers", MemoryDosSetup{}},
          {"32-byte output buffer", smallOutput},
          {"1,024-byte input buffer", smallInput}};
}
