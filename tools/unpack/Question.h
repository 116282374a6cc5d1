// The question meldix-unpack asks about an existing file, and its answers,
// read from standard input whatever it is: a terminal, or a pipe or file
// (`yes | meldix-unpack ...`). The end of input, and a read that fails (EIO,
// EAGAIN on a descriptor left non-blocking, a terminal taken away), end the
// answers for good: no question is asked again.
#pragma once

#include <stdint.h>

#include <string>

enum class Answer : uint8_t { YES, NO, ALL, NONE, RENAME, ENDED };

class Question {
 public:
  // Asks about the file (its name as shown) and reads answers until one is
  // understood. With RENAME, newName holds the line given for it.
  Answer ask(const std::string& shownPath, std::string& newName);
  // Asks for a password on the terminal, without echo; false when none came.
  bool askPassword(std::string& password);
  // The answers ended (and not by a deliberate [N]one).
  bool ended() const { return ended_; }

 private:
  // One line of input without its line end; false when the input ended or
  // failed before anything was read.
  bool readLine(std::string& line);
  void prompt(const std::string& text);
  bool ended_ = false;
};
