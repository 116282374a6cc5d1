// What build/meldix does between its command line and the program, on every
// host: its own --help and --version, the command tail from the words, the
// environment block with the program's path, the file's stub tested; then
// the program runs. The platform's main gives the words as UTF-8 and says
// how a path is made absolute.
#pragma once

#include <string>

// Fills absolute with the absolute path of path; false, with the reason on
// standard error, when there is none.
using AbsolutePathOf = bool (*)(const char* path, std::string& absolute);

// The exit code when the run ends before the program starts (an option of
// build/meldix's own, a usage error, a command tail DOS cannot pass);
// otherwise the program runs and ends the process.
int startHostProgram(int argc, char** argv, AbsolutePathOf absolutePathOf);
