/*
 * Decodes UTF-8, escapes text for a terminal, looks up the stub for a processor and ends a tool
 * with a message. Text bound for standard error passes through shownText, which walks it with
 * utf8SequenceAt and isControlCharacter. The messages and the version line start with the shared
 * currentToolName, so setToolName has to run before the first of them, or they carry the default
 * "meldix". failOption words its message and hands it to failUsage; warnTool is the one reporter
 * that returns to its caller.
 */
#include "tools/common/ToolSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/StandardDescriptors.h"
#include "platform/stubs/StubImage.h"

#ifndef MELDIX_VERSION
#error "the build passes MELDIX_VERSION, the project's version"
#endif

static std::string currentToolName = "meldix";

size_t utf8SequenceAt(const std::string& text, size_t at, uint32_t& codePoint) {
  // A position past the end reads as 0, which no continuation range accepts, so a sequence cut
  // short by the end of the text fails the checks below without a length test.
  auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  unsigned lead = byte(0);
  if (at < text.size() && lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  // The second byte's range rules out overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (length == 0 || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  // Drops the length bits of the lead byte: for length 3 the mask is 0xFF >> 4 = 0x0F. E2 82 AC
  // gives 0x2, then 0x82, then 0x20AC.
  codePoint = lead & (0xFFu >> (length + 1));
  for (size_t i = 1; i < length; ++i) codePoint = codePoint << 6 | (byte(i) & 0x3F);
  return length;
}

bool isControlCharacter(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x061C || codePoint == 0x200E ||
         codePoint == 0x200F || (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

std::string shownText(const std::string& text) {
  std::string shown;
  for (size_t at = 0; at < text.size();) {
    uint32_t codePoint = 0;
    size_t length = utf8SequenceAt(text, at, codePoint);
    // Only one byte is consumed here, even for a valid control sequence. Its continuation bytes
    // then start no sequence and are escaped in turn: C2 85 (U+0085) becomes \xC2\x85.
    if (length == 0 || isControlCharacter(codePoint)) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[at]));
      shown += escape;
      ++at;
    } else {
      shown.append(text, at, length);
      at += length;
    }
  }
  return shown;
}

void openStandardDescriptors() {
  if (!openClosedStandardDescriptors()) _exit(1);
}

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
  // Only the exact value "1" lets the placeholder through; unset, empty or any other text ends in
  // failTool, which does not return.
  const char* allowed = std::getenv("MELDIX_ALLOW_PLACEHOLDER_STUB");
  if (allowed != nullptr && std::string(allowed) == "1") return *stub;
  failTool(
      "this build has no DOS program (it was configured with -DMELDIX_DOS_BUILD=OFF or without the DOS "
      "toolchain), only a placeholder stub that extracts nothing on DOS; nothing written");
}

void failUsage(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", currentToolName.c_str(),
               shownText(message).c_str(), currentToolName.c_str());
  std::exit(2);
}

void failOption(int getoptResult, int optionCharacter, const char* word) {
  std::string typed = word;
  // getopt_long may set optopt to the short letter of a long option that lacks its argument, so
  // the typed word decides first: "--password" is named as typed and not as "-p". A value is cut
  // off at '='.
  bool longOption = typed.rfind("--", 0) == 0;
  std::string option = longOption || optionCharacter == 0 ? typed.substr(0, typed.find('='))
                                                          : std::string("-") + static_cast<char>(optionCharacter);
  if (getoptResult == ':') failUsage("option '" + option + "' needs an argument");
  failUsage("unknown option '" + option + "'");
}

void failTool(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", currentToolName.c_str(), shownText(message).c_str());
  std::exit(1);
}

void warnTool(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", currentToolName.c_str(), shownText(message).c_str());
}
