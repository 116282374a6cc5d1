#include "tools/unpack/Question.h"

#include <cstdio>

#include "tools/common/ToolConsole.h"
#include "tools/common/ToolSupport.h"

void Question::prompt(const std::string& text) {
  std::fprintf(stderr, "%s: %s", toolName().c_str(), text.c_str());
  std::fflush(stderr);
}

// Byte by byte, so that nothing behind the line is taken from a shared
// input. A terminal echoes what is typed; what comes from elsewhere is
// shown behind the question, so that a log reads as the exchange went.
bool Question::readLine(std::string& line) {
  line.clear();
  bool terminal = isTerminal(STANDARD_INPUT);
  int got = 0;
  for (;;) {
    char character = 0;
    got = readStandardInputByte(character);
    if (got <= 0 || character == '\n') break;
    line += character;
  }
  bool any = got > 0 || !line.empty();
  if (!any) {
    ended_ = true;
    std::fputc('\n', stderr);
  } else if (!terminal) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

Answer Question::ask(const std::string& shownPath, std::string& newName) {
  if (ended_) return Answer::ENDED;
  for (;;) {
    prompt(shownPath + ": exists; replace it? [y]es, [n]o, [A]ll, [N]one, [r]ename: ");
    std::string line;
    if (!readLine(line)) return Answer::ENDED;
    if (line == "y" || line == "Y" || line == "yes") return Answer::YES;
    if (line == "n" || line == "no") return Answer::NO;
    if (line == "A" || line == "a") return Answer::ALL;
    if (line == "N") return Answer::NONE;
    if (line == "r" || line == "R") {
      prompt("new name: ");
      if (!readLine(newName)) return Answer::ENDED;
      if (!newName.empty()) return Answer::RENAME;
    }
  }
}

bool Question::askPassword(std::string& password) {
  prompt("password: ");
  EchoOff echoOff;
  return readLine(password);
}
