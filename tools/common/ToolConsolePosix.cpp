// The tools' standard streams and terminal over POSIX.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "tools/common/ToolConsole.h"

// Each function is a thin layer over one or two POSIX calls. The two classes save a terminal or
// signal state in their constructor and put it back in their destructor, so their scope bounds the
// change.
bool isTerminal(int stream) { return isatty(stream) == 1; }

bool standardStreamClosed(int stream) { return fcntl(stream, F_GETFD) == -1 && errno == EBADF; }

int writeStandardOutput(const uint8_t* bytes, size_t count) {
  while (count != 0) {
    ssize_t put = write(STDOUT_FILENO, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing without failing sets no errno, so ENOSPC stands in for it and
    // ends the loop.
    if (put <= 0) return put < 0 ? errno : ENOSPC;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return 0;
}

int readStandardInputByte(char& character) {
  for (;;) {
    ssize_t got = read(STDIN_FILENO, &character, 1);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : static_cast<int>(got);
  }
}

EchoOff::EchoOff() {
  if (tcgetattr(STDIN_FILENO, &shown_) != 0) return;
  struct termios quiet = shown_;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  // TCSAFLUSH also discards what was typed but not yet read, so input from before the echo went
  // off is not taken.
  hidden_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

EchoOff::~EchoOff() {
  if (hidden_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &shown_);
}

SignalsHeldOff::SignalsHeldOff() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

SignalsHeldOff::~SignalsHeldOff() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void failWritesPastSizeLimit() { signal(SIGXFSZ, SIG_IGN); }
