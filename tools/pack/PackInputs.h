// The files a self-extracting file is made of, gathered from the command
// line: named files as they come, each named directory's regular files in
// name order, less what the exclusions and the output itself take out.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct PackInput {
  std::string hostPath;
  std::string hostName;  // the file name as the host has it
  std::string dosName;   // the member name: the host name upper-cased, or its short name
  bool renamed = false;  // dosName is a short name made by the -8 rule
  uint64_t size = 0;
  time_t modified = 0;
  bool inDirectory = false;  // found in a named directory, where links are passed over: opened without following one
};

struct InputSelection {
  std::vector<PackInput> inputs;
  std::vector<std::string> errors;  // every refused name and unreadable argument; nothing is packed then
  std::vector<std::string> notes;   // what was passed over and why
  bool namesRefused = false;        // some error is a name that -8 would have given a short name
};

// Members carry no folders, so a directory gives only the regular files
// directly in it; its subdirectories, symbolic links and special files are
// passed over with a note (a named FILE is followed if it is a link). Patterns are shell patterns matched against the
// host file name. With dosNames, a name that is no DOS name, or that another file already takes once upper-cased,
// becomes a short name (shortDosName) instead of an error; names that are DOS names keep them first.
InputSelection selectInputs(const std::vector<std::string>& arguments, const std::vector<std::string>& excludePatterns,
                            const std::string& outputPath, bool dosNames);

// The short name for a host name that cannot be a member as it is, the
// first of NAME~1.EXT, NAME~2.EXT, ... for which taken says false:
// - leading dots are dropped, and the extension is what follows the last
//   dot that remains;
// - blanks and the other dots are dropped, letters upper-cased, and every
//   other character that DOS does not allow in a name, a UTF-8 sequence
//   counting as one, becomes '_';
// - NAME is the first six of what is left of the name part ("_" when
//   nothing is), cut further as the number grows so that NAME~n keeps to
//   eight characters; EXT is the first three of the extension.
std::string shortDosName(const std::string& hostName, const std::function<bool(const std::string&)>& taken);
