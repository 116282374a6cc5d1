// DOS paths on a host: a drive prefix "d:" is dropped and backslashes are '/'.
#pragma once

#include <string>

std::string hostPathFromDos(const char* dosPath);
