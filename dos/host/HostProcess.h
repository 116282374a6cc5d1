// How build/meldix starts the program: what DOS would have put into the
// program segment prefix and the environment block.
#pragma once

#include <string>

struct HostProcess {
  std::string commandTail;  // at most 127 bytes
  std::string environment;  // strings, an empty string, a word, the program path
};

void setHostProcess(const HostProcess& startedAs);
