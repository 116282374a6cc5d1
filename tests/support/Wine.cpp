#include "tests/support/Wine.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "tests/support/Process.h"

namespace fs = std::filesystem;

namespace {

const std::string WINDOWS_BUILD = std::string(MELDIX_BUILD_DIR) + "-windows";
const std::string PREFIX = std::string(MELDIX_BUILD_DIR) + "/wine-prefix";

std::string windowsProgram(const std::string& program) { return WINDOWS_BUILD + "/" + program + ".exe"; }

// Test programs that run side by side share the prefix; the first makes it,
// under a lock, and the others wait for it.
void makePrefix() {
  static std::once_flag made;
  std::call_once(made, [] {
    setenv("WINEPREFIX", PREFIX.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    // The server writes the registry only when it ends: a mark of the
    // prefix's own says that wineboot finished.
    ProcessResult result =
        runProcess({programOnPath("flock"), PREFIX + ".lock", programOnPath("sh"), "-c",
                    "test -f \"$WINEPREFIX/made\" || { wineboot -i && touch \"$WINEPREFIX/made\"; }"});
    if (result.exitCode != 0) throw std::runtime_error("wineboot failed: " + result.standardError);
  });
}

// The prefix's server and its services, started with nothing but /dev/null
// open, and kept for 60 seconds after their last program: a server that a
// run starts holds that run's standard error open for 3 seconds after it
// ends, and so holds up every run by that long.
void keepServerRunning() {
  static std::mutex held;
  static std::chrono::steady_clock::time_point started;
  std::lock_guard<std::mutex> lock(held);
  auto now = std::chrono::steady_clock::now();
  if (started.time_since_epoch().count() != 0 && now - started < std::chrono::seconds(30)) return;
  runProcess({programOnPath("sh"), "-c",
              "wineserver -p60 </dev/null >/dev/null 2>&1; wine cmd /c exit </dev/null >/dev/null 2>&1"});
  started = now;
}

}  // namespace

std::string wineUnavailableReason(const std::string& program) {
  if (programOnPath("wine").empty()) return "wine is not installed (package wine)";
  if (!fs::exists(windowsProgram(program)))
    return WINDOWS_BUILD + "/" + program +
           ".exe is not built: this build has no Windows build beside it (scripts/windows-build makes one, with "
           "g++-mingw-w64-x86-64-posix)";
  return "";
}

std::vector<std::string> wineCommand(const std::string& program) {
  makePrefix();
  keepServerRunning();
  return {programOnPath("wine"), windowsProgram(program)};
}

ProcessResult runUnderWine(const std::vector<std::string>& arguments, const std::string& standardInput,
                           const std::string& workingDirectory, bool alwaysSays) {
  ProcessResult result = runProcess(arguments, standardInput, workingDirectory);
  // A start that failed leaves nothing on standard output and Wine's words,
  // or on a loaded machine nothing at all and a failing exit code, where the
  // tools say why they fail.
  const bool silentFailure = result.exitCode != 0 && result.standardError.empty();
  if (!result.standardOutput.empty() ||
      (!alwaysSays && !silentFailure && result.standardError.find("wine") == std::string::npos))
    return result;
  fprintf(stderr, "Wine failed to start %s (exit code %d, \"%s\"); once more\n", arguments[1].c_str(), result.exitCode,
          result.standardError.c_str());
  return runProcess(arguments, standardInput, workingDirectory);
}

std::string windowsBuildFile(const std::string& name) { return WINDOWS_BUILD + "/" + name; }

std::string wineDrivePath(const std::string& linuxPath) {
  std::string path = "Z:" + linuxPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}
