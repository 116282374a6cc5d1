#include "tools/common/ToolSupport.h"

#include <cstdio>
#include <cstdlib>

#ifndef MELDIX_VERSION
#error "the build passes MELDIX_VERSION, the project's version"
#endif

static std::string currentToolName = "meldix";

void setToolName(const char* name) { currentToolName = name; }
const std::string& toolName() { return currentToolName; }

void printVersion() {
  std::printf("%s (MELDIX) %s\n", currentToolName.c_str(), MELDIX_VERSION);
  printStubVersions();
}

StubCpu parseCpuOption(const char* word) {
  StubCpu cpu = DEFAULT_STUB_CPU;
  if (!stubCpuNamed(word, cpu)) failUsage(std::string("unknown processor '") + word + "' (choose 8086 or 386)");
  return cpu;
}

const EmbeddedStub& requireDosStub(StubCpu cpu) {
  const EmbeddedStub* stub = embeddedStub(cpu);
  if (stub == nullptr) {
    std::string others;
    for (size_t i = 0; i < EMBEDDED_STUB_COUNT; ++i)
      others += std::string(others.empty() ? "" : " or ") + "--cpu=" + stubCpuName(EMBEDDED_STUBS[i].cpu);
    failTool(std::string("this build has no ") + stubCpuName(cpu) + " stub (it did not make " + stubFileName(cpu) +
             "); " + others + " makes the file with the stub it has; nothing written");
  }
  if (!stub->isPlaceholder) return *stub;
  const char* allowed = std::getenv("MELDIX_ALLOW_PLACEHOLDER_STUB");
  if (allowed != nullptr && std::string(allowed) == "1") return *stub;
  failTool(
      "this build has no DOS program (it was configured with -DMELDIX_DOS_BUILD=OFF or without the DOS "
      "toolchain), only a placeholder stub that extracts nothing on DOS; nothing written");
}

void failUsage(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", currentToolName.c_str(), message.c_str(),
               currentToolName.c_str());
  std::exit(2);
}

void failOption(int getoptResult, int optionCharacter, const char* word) {
  std::string typed = word;
  bool longOption = typed.rfind("--", 0) == 0;
  std::string option = longOption || optionCharacter == 0 ? typed.substr(0, typed.find('='))
                                                          : std::string("-") + static_cast<char>(optionCharacter);
  if (getoptResult == ':') failUsage("option '" + option + "' needs an argument");
  failUsage("unknown option '" + option + "'");
}

void failTool(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", currentToolName.c_str(), message.c_str());
  std::exit(1);
}

void warnTool(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", currentToolName.c_str(), message.c_str());
}
