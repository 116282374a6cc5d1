// Running archives through the whole program on the fake DOS.
#pragma once

#include "dos/fake/FakeDos.h"
#include "tests/support/TestArchive.h"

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
