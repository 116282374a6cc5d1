// The Windows build's programs (build-windows/, next to this build's folder)
// run under Wine, headless, in a Wine prefix of this build's own
// (build/wine-prefix, made by wineboot the first time a test needs it).
// With WINEDEBUG=-all Wine says nothing of its own. A start costs about
// 50 ms while the Wine server of the prefix runs, about 1 s when it must
// start, and the prefix once about 5 s.
#pragma once

#include <string>
#include <vector>

#include "tests/support/Process.h"

// Why the Windows programs cannot run here, for a skipped test; empty when
// they can (wine is there and the Windows build made the program).
std::string wineUnavailableReason(const std::string& program = "meldix");

// The words that run the Windows build's program (meldix, meldix-pack, ...)
// under Wine, the prefix made and the environment set first.
std::vector<std::string> wineCommand(const std::string& program);

// runProcess for a command that wineCommand made, run once more when Wine
// itself failed to start the program (nothing on standard output, and
// Wine's own words on standard error, nothing on it with a failing exit
// code, or alwaysSays: a program that always writes to standard output, as
// meldix.exe does), as happens now and then on a loaded machine; the retry
// is said on standard error of the test.
ProcessResult runUnderWine(const std::vector<std::string>& arguments, const std::string& standardInput = "",
                           const std::string& workingDirectory = "", bool alwaysSays = false);

// A file of the Windows build (build-windows/, next to this build's folder).
std::string windowsBuildFile(const std::string& name);

// The path by which a Windows program reaches an absolute Linux path:
// through Wine's drive Z:, the Linux root, with backslashes.
std::string wineDrivePath(const std::string& linuxPath);
