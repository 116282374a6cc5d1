// Running archives through the whole program on the fake DOS.
#pragma once

#include "dos/fake/FakeDos.h"
#include "tests/support/TestArchive.h"

#include <vector>

constexpr const char* FAKE_PROGRAM_PATH = "C:\\TEST.EXE";

inline FakeResult runArchive(const Bytes& archive, const std::string& tail = "", FakeSetup setup = {}) {
  setup.commandTail = tail;
  setup.programPath = FAKE_PROGRAM_PATH;
  setup.files[FAKE_PROGRAM_PATH] = selfExtractingFile(archive);
  return runOnFakeDos(setup);
}

// What every run writes before its member lines.
inline std::string fakeRunStart(bool testing = false) {
  return bannerText() + CRLF + (testing ? "Testing: " : "Archive:  ") + FAKE_PROGRAM_PATH + std::string(1, '\0');
}

// One run through default buffers, a 32-byte output buffer and a 1,024-byte
// input buffer, so that refills and flushes fall at every place.
struct BufferSetup {
  const char* what;
  FakeSetup setup;
};

inline std::vector<BufferSetup> bufferSetups() {
  FakeSetup smallOutput;
  smallOutput.largestBlockParagraphs = 2;
  FakeSetup smallInput;
  smallInput.inputBufferLimit = 1024;
  return {{"default buffers", FakeSetup{}}, {"32-byte output buffer", smallOutput}, {"1,024-byte input buffer", smallInput}};
}
