// The password from the console on Windows: read from CONIN$ with its echo
// off (and so shown nowhere), asked for on CONOUT$, as the POSIX side reads
// it from /dev/tty. Ctrl-C while echo is off ends the tool with the
// console's mode restored.
#include <windows.h>

#include "platform/windows/WindowsText.h"
#include "tools/pack/TerminalPassword.h"

namespace {

HANDLE input = INVALID_HANDLE_VALUE;
DWORD savedMode = 0;

BOOL WINAPI restoreOnInterrupt(DWORD) {
  SetConsoleMode(input, savedMode);
  return FALSE;  // the next handler, or the default one, ends the tool
}

std::optional<std::string> readLineWithoutEcho(HANDLE output, const wchar_t* prompt) {
  SetConsoleMode(input,
                 (savedMode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  DWORD written = 0;
  WriteConsoleW(output, prompt, static_cast<DWORD>(wcslen(prompt)), &written, nullptr);
  std::wstring line;
  bool complete = false;
  wchar_t character = 0;
  DWORD got = 0;
  while (ReadConsoleW(input, &character, 1, &got, nullptr) && got == 1) {
    if (character == L'\n') {
      complete = true;
      break;
    }
    if (character != L'\r') line += character;
  }
  SetConsoleMode(input, savedMode);
  WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
  if (!complete) return std::nullopt;
  return utf8Of(line);
}

}  // namespace

std::optional<std::string> askPassword(std::string& error) {
  input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &savedMode)) {
    error = "no console to read the password from: " + errorText(GetLastError());
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    return std::nullopt;
  }
  SetConsoleCtrlHandler(restoreOnInterrupt, TRUE);
  std::optional<std::string> first = readLineWithoutEcho(output, L"Password: ");
  std::optional<std::string> second = first ? readLineWithoutEcho(output, L"Password again: ") : std::nullopt;
  SetConsoleCtrlHandler(restoreOnInterrupt, FALSE);
  CloseHandle(input);
  CloseHandle(output);
  if (!first || !second) {
    error = "the console closed before the password was complete";
    return std::nullopt;
  }
  if (*first != *second) {
    error = "the two passwords differ";
    return std::nullopt;
  }
  return first;
}
