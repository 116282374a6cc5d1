// How build/meldix starts the program: what DOS would have put into the
// program segment prefix and the environment block, and where the file's
// own stub ends.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct HostProcess {
  std::string commandTail;       // at most 127 bytes
  std::string environment;       // strings, an empty string, a word, the program path
  uint32_t stubImageLength = 0;  // the load image of the file's stub; the archive starts behind it
};

void setHostProcess(const HostProcess& startedAs);

// Ends the process with the exit code as DOS ends the program: nothing of
// this program runs behind it (no destructors, no handlers at exit), so
// that every file stays as the run left it. The platform's own.
[[noreturn]] void endHostProcess(uint8_t exitCode);

// What DOS and the file's own stub do before the program starts: DOS loads
// the load image that the file's MZ header declares, and a MELDIX stub runs
// its damage self-test over it. A failed test ends the process as the stub
// ends it; a stub that is not a MELDIX stub gets one line on standard error.
// Gives the load image length for the archive's start.
uint32_t testFileStub(const char* path);

// The platform's part of testFileStub: up to count bytes from the start of
// the file at path (fewer when the file is shorter), opened without
// following a link and without waiting on a FIFO; false when it cannot be
// opened or read.
bool readFileStart(const char* path, size_t count, std::vector<uint8_t>& bytes);
