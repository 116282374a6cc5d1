// A hang guard for tests that run the program in process: if the guarded
// work has not finished within its time, the test program says which run
// hung and ends at once, since a run that never returns cannot be stopped
// any other way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class RunGuard {
 public:
  RunGuard(std::string label, std::chrono::milliseconds limit) : label_(std::move(label)) {
    watcher_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!finished_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "\n%s: did not finish within %lld ms\n", label_.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(124);
      }
    });
  }
  ~RunGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    watcher_.join();
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

 private:
  std::string label_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread watcher_;
};
