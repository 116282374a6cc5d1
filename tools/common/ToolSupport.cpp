#include "tools/common/ToolSupport.h"

#include <cstdio>
#include <cstdlib>

#include "tools/common/StubImage.h"

#ifndef MELDIX_VERSION
#error "the build passes MELDIX_VERSION, the project's version"
#endif

static std::string currentToolName = "meldix";

void setToolName(const char* name) { currentToolName = name; }
const std::string& toolName() { return currentToolName; }

void printVersion() {
  std::printf("%s (MELDIX) %s\n", currentToolName.c_str(), MELDIX_VERSION);
  std::printf("stub: %zu bytes, load image %u bytes\n", STUB_FILE_SIZE, unsigned{STUB_IMAGE_LENGTH});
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
