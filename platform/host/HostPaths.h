// DOS paths on a host: a drive prefix "d:" is dropped and backslashes are '/'.
#pragma once

#include <string>

std::string hostPathFromDos(const char* dosPath);

// The host path of an output file: its folders as typed, its file name as
// DOS's create makes it. False for a name that DOS refuses to create.
bool hostOutputPath(const char* dosPath, std::string& hostPath);
