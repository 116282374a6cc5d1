// Names on Windows: the programs keep every name as UTF-8, as on Linux, and
// talk to the system through its wide (UTF-16) calls, so that no name
// depends on the ANSI code page.
#pragma once

#include <string>

std::wstring wideOf(const std::string& utf8);
std::string utf8Of(const std::wstring& wide);

// The command line as UTF-8 words, as main's argv would give them.
int utf8Arguments(char**& argv);

// The system's text for an error code, without its line end.
std::string errorText(unsigned long error);
