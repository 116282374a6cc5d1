// DOS paths on a host: a drive prefix "d:" is dropped and backslashes are '/'.
#pragma once

#include <string>

std::string hostPathFromDos(const char* dosPath);

// What DOS's create makes of a file name; false for one it refuses.
bool dosFileName(const std::string& stored, std::string& made);

// An output file on a host: its folder as typed (empty for the current
// folder, otherwise ending in '/') and its file name as DOS's create makes it.
struct HostOutputEntry {
  std::string folder;
  std::string name;
};

// False for a name that DOS refuses to create.
bool hostOutputEntry(const char* dosPath, HostOutputEntry& entry);
