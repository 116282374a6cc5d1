// The tools' standard streams and terminal, over the system's calls: a POSIX
// side (ToolConsolePosix.cpp: isatty, read and write, termios, the signal
// mask) and a Windows side (ToolConsoleWindows.cpp: the standard handles and
// the console's modes).
#pragma once

#include <stddef.h>
#include <stdint.h>
#if !defined(_WIN32)
#include <signal.h>
#include <termios.h>
#endif

// The standard streams by their numbers.
constexpr int STANDARD_INPUT = 0;
constexpr int STANDARD_OUTPUT = 1;
constexpr int STANDARD_ERROR = 2;

// Whether the standard stream is a terminal: on Windows a console (the NUL
// device, a character device too, is none).
bool isTerminal(int stream);

// Whether the standard stream was closed when the tool started; asked before
// openStandardDescriptors puts the null device in its place.
bool standardStreamClosed(int stream);

// Writes the bytes to standard output, going on after short and interrupted
// writes: 0 when all went, or the failure (fileErrorText reads it), a full
// disk's for a write that took nothing.
int writeStandardOutput(const uint8_t* bytes, size_t count);

// One byte of standard input, nothing read ahead of it from a pipe or file:
// 1, 0 at the end of input, -1 when the read failed. A console is read a
// line at a time and handed out as UTF-8.
int readStandardInputByte(char& character);

// While it lives, what is typed on standard input's terminal is not shown,
// the line end still is; nothing changes when standard input is no terminal.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool hidden_ = false;
#if defined(_WIN32)
  unsigned long shown_ = 0;  // the console's input mode
#else
  struct termios shown_ {};
#endif
};

// While it lives, the calling thread takes no signal, so that a thread it
// starts meanwhile takes none from its first instruction: every signal then
// reaches the main thread. Windows has no signals; a console's Ctrl-C runs a
// handler on a thread of its own.
class SignalsHeldOff {
 public:
  SignalsHeldOff();
  ~SignalsHeldOff();
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;

#if !defined(_WIN32)
 private:
  sigset_t previous_{};
#endif
};

// Past the system's limit on a file's size a write fails (EFBIG, reported as
// a full disk is) instead of ending the tool with its temporary file left
// behind: SIGXFSZ ignored. Windows sets no such limit.
void failWritesPastSizeLimit();
