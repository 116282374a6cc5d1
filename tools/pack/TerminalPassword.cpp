/*
 * Asks for a password twice on /dev/tty and returns it only when both answers match. askPassword
 * opens the terminal and saves its mode, and each readLineWithoutEcho call then switches echo off
 * and puts that mode back. The descriptor and the mode are shared at file scope because the signal
 * handler, which needs both, is passed only a signal number.
 */
#include "tools/pack/TerminalPassword.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int terminal = -1;
struct termios savedMode;

// An interrupt while echo is off must not leave the terminal silent.
void restoreAndRaise(int signalNumber) {
  tcsetattr(terminal, TCSAFLUSH, &savedMode);
  signal(signalNumber, SIG_DFL);
  // The signal is blocked while its handler runs, so the default action set above ends the tool
  // once this returns.
  raise(signalNumber);
}

void say(const char* text) {
  ssize_t ignored = write(terminal, text, std::strlen(text));
  (void)ignored;
}

// Echo is off before the prompt appears, so that nothing typed after the
// prompt can show.
std::optional<std::string> readLineWithoutEcho(const char* prompt) {
  struct termios quiet = savedMode;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  // With ECHO off, the Enter key alone still shows, moving the cursor to the next line.
  quiet.c_lflag |= ECHONL;
  tcsetattr(terminal, TCSAFLUSH, &quiet);
  say(prompt);
  std::string line;
  bool complete = false;
  char character;
  while (read(terminal, &character, 1) == 1) {
    if (character == '\n') {
      complete = true;
      break;
    }
    line += character;
  }
  tcsetattr(terminal, TCSANOW, &savedMode);
  // Input that ends before a newline is no answer, whereas Enter alone gives an empty password.
  if (!complete) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> askPassword(std::string& error) {
  terminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (terminal < 0 || tcgetattr(terminal, &savedMode) != 0) {
    error = std::string("no terminal to read the password from: ") + std::strerror(errno);
    if (terminal >= 0) close(terminal);
    return std::nullopt;
  }
  struct sigaction restore {};
  restore.sa_handler = restoreAndRaise;
  struct sigaction previousInterrupt, previousTerminate;
  sigaction(SIGINT, &restore, &previousInterrupt);
  sigaction(SIGTERM, &restore, &previousTerminate);
  std::optional<std::string> first = readLineWithoutEcho("Password: ");
  std::optional<std::string> second = first ? readLineWithoutEcho("Password again: ") : std::nullopt;
  // The handlers go before the descriptor they use is closed.
  sigaction(SIGINT, &previousInterrupt, nullptr);
  sigaction(SIGTERM, &previousTerminate, nullptr);
  close(terminal);
  if (!first || !second) {
    error = "the terminal closed before the password was complete";
    return std::nullopt;
  }
  if (*first != *second) {
    error = "the two passwords differ";
    return std::nullopt;
  }
  return first;
}
