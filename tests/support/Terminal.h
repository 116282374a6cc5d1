// A real terminal for the tests of programs that talk to one: a tmux
// session of its own running /bin/sh in a folder, its output logged whole.
#pragma once

#include <string>
#include <vector>

class Terminal {
 public:
  // A tmux server of its own, so that no other session is touched.
  explicit Terminal(const std::string& folder);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  static bool available();
  void type(const std::string& keys);
  void enter();
  // Sends tmux key names as they are (C-d, C-c).
  void press(const std::string& key);
  // Waits until the terminal's output holds the text, for at most a minute.
  bool waitFor(const std::string& text);
  std::string output() const;
  // What the terminal shows now, line by line (the escape sequences carried
  // out, a wrapped line joined, trailing blanks dropped), for a program that
  // draws its screen as Wine's console does, a character at a time.
  std::string screen() const;
  // Waits until the screen shows the text, for at most a minute.
  bool waitForOnScreen(const std::string& text) const;

 private:
  void tmux(const std::vector<std::string>& words) const;
  std::string name_;
  std::string log_;
};
