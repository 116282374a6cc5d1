// Running the built programs as a user would.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
  std::string standardOutput;
  std::string standardError;
  int exitCode = -1;
};

ProcessResult runProcess(const std::vector<std::string>& arguments, const std::string& standardInput = "",
                         const std::string& workingDirectory = "");

// Runs a program and answers it once: as soon as its standard output has
// shown prompt, meanwhile runs, then answer is written to its standard input,
// which then ends. Its standard error must stay small: it is read at the end.
ProcessResult runProcessAnswering(const std::vector<std::string>& arguments, const std::string& prompt,
                                  const std::function<void()>& meanwhile, const std::string& answer,
                                  const std::string& workingDirectory = "");

std::string buildPath(const std::string& program);

// The program's path as the PATH finds it; empty when it is not there.
std::string programOnPath(const std::string& program);

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// The names in a folder, sorted; temporary files show as they are.
std::vector<std::string> namesIn(const std::string& folder);
