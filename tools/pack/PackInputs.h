// The files a self-extracting file is made of, gathered from the command
// line: named files as they come, each named directory's tree in name order
// (a folder's files, then its subfolders), less what the exclusions and the
// output itself take out.
#pragma once

#include <stdint.h>
#include <time.h>

#include <functional>
#include <optional>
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
  std::string folder;        // the DOS folder path it goes into, folders parted by '\'; empty for the top
};

// A folder of the tree under its DOS path.
struct PackFolder {
  std::string hostPath;
  std::string hostName;
  std::string dosPath;
  bool renamed = false;  // its own name (the last of the path) is a short name made by the -8 rule
  bool empty = false;    // neither files nor folders are packed in it: a record of its own creates it
  size_t before = 0;     // the index in InputSelection::inputs of the first file packed after it
};

// What meldix-pack writes, in order: a folder record, or a file of the inputs.
struct PackStep {
  bool isFolder = false;
  std::string folder;  // the record's path
  size_t input = 0;
};

struct InputSelection {
  std::vector<PackInput> inputs;
  std::vector<PackFolder> folders;  // every folder packed, parents before their subfolders
  std::vector<std::string> errors;  // every refused name and unreadable argument; nothing is packed then
  std::vector<std::string> notes;   // what was passed over and why
  bool namesRefused = false;        // some error is a name that -8 would have given a short name
};

// A directory gives its regular files and its subdirectories, each of those
// as a folder with its own tree (with flat, only the regular files directly
// in it); symbolic links and special files in it are passed over with a note
// (a named FILE is followed if it is a link). Named FILEs and each DIR's own
// files and folders go to the top. Patterns are shell patterns matched
// against the host file or folder name, or, when they hold a '/', against the
// path below the DIR named. Names are judged per folder: with dosNames, a name
// that is no DOS name, or that another file or folder of the same folder
// already takes once upper-cased, becomes a short name (shortDosName) instead
// of an error; names that are DOS names keep them first. A path longer than
// DOS_PATH_LIMIT, and a run of empty folders whose records outgrow the
// smallest header budget, are errors.
InputSelection selectInputs(const std::vector<std::string>& arguments, const std::vector<std::string>& excludePatterns,
                            const std::string& outputPath, bool dosNames, bool flat = false);

// The order of the records and files for the selection: each file behind a
// record of its folder when the one before it went elsewhere, each empty
// folder by a record of its own; a file without folders gets no record.
std::vector<PackStep> packingSteps(const InputSelection& selection);

// A stub reads the records in front of a member as part of its header, and
// one short of memory reads at most MIN_INPUT_BUFFER_SIZE bytes for a
// header: the path of the first folder of a run of records (empty folders
// one behind the other) that outgrows that, if one does.
std::optional<std::string> overlongRecordRun(const std::vector<PackStep>& steps);

// A member's path as DOS shows it: its folder, a backslash, its name.
std::string dosPathOf(const std::string& folder, const std::string& name);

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
