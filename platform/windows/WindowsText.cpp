/*
 * Converts text between UTF-8 and UTF-16, and uses that to hand out the command line and system
 * error texts as UTF-8. Each conversion calls the system twice, first to measure and then to fill.
 * The argument words live in static storage, so argv outlasts the call.
 */
#include "platform/windows/WindowsText.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <vector>

// A byte sequence that is no UTF-8 becomes U+FFFD; an unpaired surrogate in
// a wide name does the same the other way.
std::wstring wideOf(const std::string& utf8) {
  // The system call rejects a zero length, so empty text returns early.
  if (utf8.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string utf8Of(const std::wstring& wide) {
  if (wide.empty()) return {};
  int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

int utf8Arguments(char**& argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  static std::vector<std::string> words;
  static std::vector<char*> pointers;
  for (int i = 0; wide != nullptr && i < count; ++i) words.push_back(utf8Of(wide[i]));
  // Pointers are taken once words is complete, because growth may move the strings.
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  LocalFree(wide);
  argv = pointers.data();
  return static_cast<int>(words.size());
}

std::string errorText(unsigned long error) {
  // The system allocates the buffer and stores its address here, hence the cast below and
  // LocalFree.
  wchar_t* text = nullptr;
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length == 0 ? L"error " + std::to_wstring(error) : std::wstring(text, length);
  LocalFree(text);
  // Trims from the back, so "Access is denied.\r\n" becomes "Access is denied".
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' || message.back() == L'.'))
    message.pop_back();
  return utf8Of(message);
}
