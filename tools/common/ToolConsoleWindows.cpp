// The tools' standard streams and console over Windows.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/windows/WindowsText.h"
#include "tools/common/ToolConsole.h"

namespace {

HANDLE standardHandle(int stream) {
  return GetStdHandle(stream == STANDARD_INPUT    ? STD_INPUT_HANDLE
                      : stream == STANDARD_OUTPUT ? STD_OUTPUT_HANDLE
                                                  : STD_ERROR_HANDLE);
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// The console's line as UTF-8, handed out a byte at a time.
std::string consoleLine;
size_t consoleTaken = 0;

}  // namespace

bool isTerminal(int stream) { return isConsole(standardHandle(stream)); }

bool standardStreamClosed(int stream) {
  HANDLE handle = standardHandle(stream);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

int writeStandardOutput(const uint8_t* bytes, size_t count) {
  HANDLE output = standardHandle(STANDARD_OUTPUT);
  while (count != 0) {
    DWORD put = 0;
    DWORD wanted = count > (DWORD{1} << 30) ? DWORD{1} << 30 : static_cast<DWORD>(count);
    if (!WriteFile(output, bytes, wanted, &put, nullptr)) return static_cast<int>(GetLastError());
    if (put == 0) return ERROR_DISK_FULL;
    bytes += put;
    count -= put;
  }
  return 0;
}

// A console gives UTF-16 whatever its code page: its line is read whole, as
// the console edits it, and turned into UTF-8. A pipe or file is read a byte
// at a time, so that nothing behind the line is taken from a shared input.
int readStandardInputByte(char& character) {
  HANDLE input = standardHandle(STANDARD_INPUT);
  if (isConsole(input)) {
    if (consoleTaken == consoleLine.size()) {
      wchar_t typed[1024];
      DWORD got = 0;
      if (!ReadConsoleW(input, typed, 1024, &got, nullptr)) return -1;
      if (got == 0) return 0;
      std::wstring line(typed, got);
      // Ctrl-Z at the start of a line is the console's end of input.
      if (line[0] == L'\x1A') return 0;
      consoleLine = utf8Of(line);
      consoleTaken = 0;
    }
    character = consoleLine[consoleTaken++];
    return 1;
  }
  DWORD got = 0;
  if (!ReadFile(input, &character, 1, &got, nullptr))
    return GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return got == 1 ? 1 : 0;
}

EchoOff::EchoOff() {
  HANDLE input = standardHandle(STANDARD_INPUT);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return;
  shown_ = mode;
  hidden_ = SetConsoleMode(input, (mode | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

// The console echoed nothing of the line, its end neither: that is shown.
EchoOff::~EchoOff() {
  if (!hidden_) return;
  SetConsoleMode(standardHandle(STANDARD_INPUT), shown_);
  std::fputc('\n', stderr);
}

SignalsHeldOff::SignalsHeldOff() {}

SignalsHeldOff::~SignalsHeldOff() {}

void failWritesPastSizeLimit() {}
