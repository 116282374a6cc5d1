/*
 * Drives a shell in tmux, one tmux command per call, and reads it back in two ways: the log holds
 * all output since the pipe was opened, escape sequences included, while the screen is a fresh
 * capture each time.
 */
#include "tests/support/Terminal.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/Process.h"

namespace {

// With the process id it keeps names apart, both within a test program and between programs
// running at once.
int sessionsMade = 0;

}  // namespace

Terminal::Terminal(const std::string& folder)
    : name_("meldix-test-" + std::to_string(getpid()) + "-" + std::to_string(sessionsMade++)) {
  log_ = folder + "/terminal.log";
  tmux({"new-session", "-d", "-s", name_, "-x", "160", "-y", "40", "-c", folder, "/bin/sh"});
  tmux({"pipe-pane", "-t", name_, "-o", "cat >> '" + log_ + "'"});
}

Terminal::~Terminal() { tmux({"kill-server"}); }

bool Terminal::available() { return runProcess({"/bin/sh", "-c", "command -v tmux"}).exitCode == 0; }

// With -l the keys go in as text; without it the word "Enter" would press the key.
void Terminal::type(const std::string& keys) { tmux({"send-keys", "-t", name_, "-l", keys}); }

void Terminal::enter() { tmux({"send-keys", "-t", name_, "Enter"}); }

void Terminal::press(const std::string& key) { tmux({"send-keys", "-t", name_, key}); }

bool Terminal::waitFor(const std::string& text) {
  for (int i = 0; i < 6000; ++i) {
    if (fileExists(log_) && readFile(log_).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string Terminal::output() const { return fileExists(log_) ? readFile(log_) : ""; }

std::string Terminal::screen() const {
  return runProcess({"/usr/bin/tmux", "-L", name_, "capture-pane", "-p", "-J", "-t", name_}).standardOutput;
}

bool Terminal::waitForOnScreen(const std::string& text) const {
  for (int i = 0; i < 600; ++i) {
    if (screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The result is dropped, so a failed command shows only when a later wait runs out.
void Terminal::tmux(const std::vector<std::string>& words) const {
  std::vector<std::string> arguments = {"/usr/bin/tmux", "-L", name_};
  arguments.insert(arguments.end(), words.begin(), words.end());
  runProcess(arguments);
}
