#include "tools/common/ToolSupport.h"

#include <cstdio>
#include <cstdlib>

#include "platform/stubs/StubImage.h"

#ifndef MELDIX_VERSION
#error "the build passes MELDIX_VERSION, the project's version"
#endif

static std::string currentToolName = "meldix";

void setToolName(const char* name) { currentToolName = name; }
const std::string& toolName() { return currentToolName; }

void printVersion() {
  std::printf("%s (MELDIX) %s\n", currentToolName.c_str(), MELDIX_VERSION);
  std::printf("stub: %s, %zu bytes, load image %u bytes\n",
              STUB_IS_PLACEHOLDER ? "placeholder, no DOS program (this build makes no self-extracting files)"
                                  : "MELDIX.EXE, the DOS program",
              STUB_FILE_SIZE, unsigned{STUB_IMAGE_LENGTH});
}

void requireDosStub() {
  if (!STUB_IS_PLACEHOLDER) return;
  const char* allowed = std::getenv("MELDIX_ALLOW_PLACEHOLDER_STUB");
  if (allowed != nullptr && std::string(allowed) == "1") return;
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
