// The files a self-extracting file is made of, gathered from the command
// line: named files as they come, each named directory's regular files in
// name order, less what the exclusions and the output itself take out.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct PackInput {
  std::string hostPath;
  std::string dosName;  // the member name: the host name upper-cased
  uint64_t size = 0;
  time_t modified = 0;
};

struct InputSelection {
  std::vector<PackInput> inputs;
  std::vector<std::string> errors;  // every refused name and unreadable argument; nothing is packed then
  std::vector<std::string> notes;   // what was passed over and why
};

// Members carry no folders, so a directory gives only the regular files
// directly in it; its subdirectories and special files are passed over with
// a note. Patterns are shell patterns matched against the host file name.
InputSelection selectInputs(const std::vector<std::string>& arguments, const std::vector<std::string>& excludePatterns,
                            const std::string& outputPath);
