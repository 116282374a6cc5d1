/*
 * Turns the command line's arguments into the ordered files and folders to pack, and that order
 * into steps. selectInputs gathers the arguments into one top level, reading named directories
 * through listDirectory; Walk::packLevel then gives DOS names, appends to the shared
 * InputSelection and calls itself for each subfolder. Refusals are collected as errors, so one run
 * can report several. A folder's before index ties the folder list to the file list: packingSteps
 * merges the two by it, and overlongRecordRun checks the merged order.
 */
#include "tools/pack/PackInputs.h"

#include <algorithm>
#include <map>
#include <optional>

#include "archive/FolderRecord.h"
#include "archive/InputStream.h"
#include "tools/common/ArchiveFormat.h"
#include "tools/common/SfxWriter.h"

namespace {

// The largest size 32 bits can hold: a file of 4294967295 bytes is taken, one of 4294967296 is
// refused.
constexpr uint64_t LARGEST_MEMBER = 0xFFFFFFFFu;

// One entry found on the host, before it has a DOS name. inDirectory separates what a directory
// listing gave from what the user named, which decides whether meeting the output is a note or an
// error.
struct Candidate {
  std::string hostPath;
  std::string hostName;
  EntryStatus status;
  bool inDirectory = false;
  std::string below;  // the path below the DIR named, parted by '/'; the name for a named FILE
};

// The entries of one folder that are named in its name space: its files and
// its subfolders, in the order they are packed.
struct Level {
  std::vector<Candidate> files;
  std::vector<Candidate> folders;
};

// Whether -x leaves the entry out: a pattern with a '/' is matched against
// the path below the DIR, any other against the name; without regard to case,
// as meldix-unpack's patterns match.
bool excluded(const Candidate& candidate, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    if (pattern.find('/') != std::string::npos) return matchesPattern(pattern, candidate.below, true);
    return matchesPattern(pattern, candidate.hostName, false);
  });
}

// Sorted by member names (and by host name where two of those collide, so
// that the collision is reported the same way every time).
void sortByName(std::vector<Candidate>& entries) {
  // The pair compares the upper-cased name first and the exact name second, so "b" comes after
  // "A", and "A.TXT" before "a.txt".
  auto key = [](const Candidate& candidate) {
    std::string upper = candidate.hostName;
    for (char& character : upper)
      character = static_cast<char>(character >= 'a' && character <= 'z' ? character - 0x20 : character);
    return std::make_pair(upper, candidate.hostName);
  };
  std::sort(entries.begin(), entries.end(), [&](const Candidate& a, const Candidate& b) { return key(a) < key(b); });
}

// Adds the regular files and the subdirectories directly in a directory to
// level, each kind in name order.
void listDirectory(const std::string& directory, const std::string& below, bool flat, Level& level,
                   InputSelection& selection) {
  std::vector<std::string> names;
  std::string failure;
  if (!listFolder(directory, names, failure)) {
    selection.errors.push_back("cannot read the directory " + directory + ": " + failure);
    return;
  }
  std::vector<Candidate> files;
  std::vector<Candidate> folders;
  for (const std::string& name : names) {
    // With directory "d/" and name "x" the host path is "d/x", without a second slash; below "s"
    // gives "s/x". The directory must not be an empty string, since back() reads its last
    // character.
    Candidate candidate{directory + (directory.back() == '/' ? "" : "/") + name,
                        name,
                        {},
                        true,
                        below.empty() ? name : below + "/" + name};
    // Links are not followed here, unlike for named arguments, so a link shows up as a LINK and is
    // passed over. A link to a parent folder therefore cannot send the walk round in circles.
    if (!entryStatus(candidate.hostPath, false, candidate.status, failure)) {
      selection.errors.push_back("cannot read " + candidate.hostPath + ": " + failure);
    } else if (candidate.status.kind == EntryKind::REGULAR_FILE) {
      files.push_back(candidate);
    } else if (candidate.status.kind == EntryKind::FOLDER && !flat) {
      folders.push_back(candidate);
    } else {
      const EntryKind kind = candidate.status.kind;
      selection.notes.push_back("passing over " + candidate.hostPath + ": " +
                                (kind == EntryKind::FOLDER ? "--flat packs no folders"
                                 : kind == EntryKind::LINK
                                     ? "a symbolic link (name it as a FILE to pack what it points to)"
                                     : "no regular file"));
    }
  }
  sortByName(files);
  sortByName(folders);
  // Only this directory's entries were sorted. They go behind what earlier arguments gave, so the
  // order of the DIRs on the command line is kept.
  level.files.insert(level.files.end(), files.begin(), files.end());
  level.folders.insert(level.folders.end(), folders.begin(), folders.end());
}

// The settings and results shared by the whole recursion. It holds references, so the patterns and
// the selection must outlive it.
struct Walk {
  const std::vector<std::string>& excludePatterns;
  bool dosNames;
  bool flat;
  bool outputExists;
  EntryStatus outputStatus;
  InputSelection& selection;

  // outputStatus counts only when the output already exists. The statuses are compared, not the
  // paths, so the output's path need not be spelled the same way.
  bool isOutput(const Candidate& candidate) const { return outputExists && sameEntry(candidate.status, outputStatus); }

  // Names the level's files and folders in the name space of the DOS folder
  // folder, packs its files and walks into its folders.
  void packLevel(const Level& level, const std::string& folder);
};

// Names the whole level before packing any of it, as a short name depends on the names the others
// keep. Files are appended before the first subfolder is entered, which keeps a folder's own files
// together.
void Walk::packLevel(const Level& level, const std::string& folder) {
  struct Named {
    // Points into the level passed in, which must not change while the list is in use.
    const Candidate* candidate;
    bool isFolder;
    std::optional<std::string> dosName;  // nullopt: a short name comes later (-8)
    bool renamed = false;
  };
  std::vector<Named> named;
  std::map<std::string, std::string> pathByName;
  // The order of the checks matters: an excluded file is dropped before its size or name is
  // judged, so -x also gets rid of an entry that would be an error.
  auto name = [&](const Candidate& candidate, bool isFolder) {
    if (candidate.inDirectory && isOutput(candidate)) {
      selection.notes.push_back("passing over " + candidate.hostPath + ": it is the output");
      return;
    }
    if (excluded(candidate, excludePatterns)) {
      selection.notes.push_back("excluding " + candidate.hostPath);
      return;
    }
    if (!isFolder && candidate.status.size > LARGEST_MEMBER) {
      selection.errors.push_back(candidate.hostPath + " is larger than a member can be (4 GiB less one byte)");
      return;
    }
    std::string reason;
    std::optional<std::string> dosName = dosNameFor(candidate.hostName, reason);
    if (dosName) {
      // emplace leaves the first owner in place. Files come before folders, so with -8 a file
      // "readme" keeps README and a folder "Readme" beside it becomes README~1.
      auto [place, fresh] = pathByName.emplace(*dosName, candidate.hostPath);
      if (!fresh && !dosNames) {
        selection.errors.push_back("'" + place->second + "' and '" + candidate.hostPath + "' would both be " +
                                   (isFolder ? "the folder " : "the member ") + dosPathOf(folder, *dosName) +
                                   " (DOS names are upper case)");
        selection.namesRefused = true;
        return;
      }
      if (!fresh) dosName.reset();
    } else if (!dosNames) {
      selection.errors.push_back("'" + candidate.hostPath + "' " + reason);
      selection.namesRefused = true;
      return;
    }
    named.push_back({&candidate, isFolder, dosName, false});
  };
  for (const Candidate& candidate : level.files) name(candidate, false);
  for (const Candidate& candidate : level.folders) name(candidate, true);
  // Short names come after every name that stays, so that none of those is
  // taken away from its file.
  auto taken = [&](const std::string& dosName) { return pathByName.count(dosName) != 0; };
  for (Named& entry : named) {
    if (entry.dosName) continue;
    entry.dosName = shortDosName(entry.candidate->hostName, taken);
    entry.renamed = true;
    // The new name is entered at once, so the next entry with the same beginning finds it taken
    // and gets ~2.
    pathByName.emplace(*entry.dosName, entry.candidate->hostPath);
  }
  auto tooLong = [&](const Candidate& candidate, const std::string& dosPath) {
    if (dosPath.size() <= DOS_PATH_LIMIT) return false;
    selection.errors.push_back("'" + candidate.hostPath + "' would be " + dosPath + ", " +
                               std::to_string(dosPath.size()) + " characters: DOS takes at most " +
                               std::to_string(DOS_PATH_LIMIT) + " for a path");
    return true;
  };
  for (const Named& entry : named) {
    if (entry.isFolder) continue;
    const Candidate& candidate = *entry.candidate;
    // The entry is left out but the loop goes on, so that further overlong paths are reported in
    // the same run.
    if (tooLong(candidate, dosPathOf(folder, *entry.dosName))) continue;
    selection.inputs.push_back(PackInput{candidate.hostPath, candidate.hostName, *entry.dosName, entry.renamed,
                                         candidate.status.size, candidate.status.modified, candidate.inDirectory,
                                         folder});
  }
  for (const Named& entry : named) {
    if (!entry.isFolder) continue;
    const Candidate& candidate = *entry.candidate;
    std::string dosPath = dosPathOf(folder, *entry.dosName);
    // A folder needs room for a backslash and a name behind it only when a
    // file goes into it; an empty one is created under its own path.
    if (tooLong(candidate, dosPath)) continue;
    // The folder is found again by index after the recursion, because a push_back in there may
    // move the vector's elements and leave a reference dangling.
    size_t index = selection.folders.size();
    selection.folders.push_back(
        PackFolder{candidate.hostPath, candidate.hostName, dosPath, entry.renamed, false, selection.inputs.size()});
    size_t inputsBefore = selection.inputs.size();
    Level inner;
    listDirectory(candidate.hostPath, candidate.below, flat, inner, selection);
    packLevel(inner, dosPath);
    // Empty means that the recursion added neither a file nor a folder. A folder holding just an
    // empty subfolder is not marked, so the subfolder's longer path is the one that gets a record.
    selection.folders[index].empty = selection.inputs.size() == inputsBefore && selection.folders.size() == index + 1;
  }
}

}  // namespace

// Tries numbers upward until taken says false, so taken must do so at some point. "My long
// file.v2.text" has the base MYLONGFILEV2 and the extension TEX, which gives MYLONG~1.TEX.
std::string shortDosName(const std::string& hostName, const std::function<bool(const std::string&)>& taken) {
  auto usable = [](const std::string& part) {
    std::string kept;
    bool inSequence = false;  // the previous byte belongs to a UTF-8 sequence
    for (unsigned char character : part) {
      bool high = character >= 0x80;
      // Skips the later bytes of a sequence and leaves inSequence set, so C3 A9 becomes a single
      // '_'. Such a byte with no high byte before it counts as a character of its own.
      if (high && inSequence && character <= 0xBF) continue;
      inSequence = high;
      if (character == ' ' || character == '.') continue;
      if (character >= 'a' && character <= 'z') {
        kept += static_cast<char>(character - 0x20);
      } else if (!isDosNameCharacter(character)) {
        kept += '_';
      } else {
        kept += static_cast<char>(character);
      }
    }
    return kept;
  };
  // A name of nothing but dots becomes empty here, and its base "_" below. ".profile" loses its
  // dot and has no extension, giving PROFIL~1.
  std::string name = hostName.substr(std::min(hostName.find_first_not_of('.'), hostName.size()));
  size_t dot = name.rfind('.');
  std::string base = usable(name.substr(0, dot));
  std::string extension = dot == std::string::npos ? "" : usable(name.substr(dot + 1)).substr(0, 3);
  if (base.empty()) base = "_";
  for (unsigned long number = 1;; ++number) {
    std::string tail = "~" + std::to_string(number);
    // The tail takes room from the base: ~1 leaves six characters, ~10 five and ~100 four.
    std::string candidate = base.substr(0, std::min<size_t>(6, 8 - tail.size())) + tail;
    if (!extension.empty()) candidate += "." + extension;
    if (!taken(candidate)) return candidate;
  }
}

std::string dosPathOf(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + static_cast<char>(FOLDER_SEPARATOR) + name;
}

InputSelection selectInputs(const std::vector<std::string>& arguments, const std::vector<std::string>& excludePatterns,
                            const std::string& outputPath, bool dosNames, bool flat) {
  InputSelection selection;
  Walk walk{excludePatterns, dosNames, flat, false, {}, selection};
  std::string failure;
  // A failure here is no error: the output normally does not exist yet.
  walk.outputExists = entryStatus(outputPath, true, walk.outputStatus, failure);
  Level top;
  for (const std::string& argument : arguments) {
    Candidate candidate{argument, baseNameOf(argument), {}, false, baseNameOf(argument)};
    if (!entryStatus(argument, true, candidate.status, failure)) {
      selection.errors.push_back("cannot read " + argument + ": " + failure);
    } else if (candidate.status.kind == EntryKind::FOLDER) {
      // The empty path puts the directory's contents at the top; its own name appears neither in
      // DOS paths nor in what patterns see.
      listDirectory(argument, "", flat, top, selection);
    } else if (candidate.status.kind != EntryKind::REGULAR_FILE) {
      selection.errors.push_back(argument + " is no regular file and no directory");
    } else if (walk.isOutput(candidate)) {
      selection.errors.push_back(argument + " is the output itself");
    } else {
      top.files.push_back(candidate);
    }
  }
  // Naming waits until the arguments are all gathered, so that a clash between files of two
  // different arguments is found.
  walk.packLevel(top, "");
  return selection;
}

std::vector<PackStep> packingSteps(const InputSelection& selection) {
  std::vector<PackStep> steps;
  std::string current;
  auto enter = [&](const std::string& folder) {
    steps.push_back(PackStep{true, folder, 0});
    current = folder;
  };
  size_t nextFolder = 0;
  // Runs one step past the last input, so that empty folders behind the last file still get their
  // records.
  for (size_t input = 0;; ++input) {
    for (; nextFolder < selection.folders.size() && selection.folders[nextFolder].before == input; ++nextFolder) {
      // A folder with contents gets no step here; the first file in it brings its record. A top
      // file, an empty folder E and a file in D give: file 0, record E, record D, file 1.
      if (selection.folders[nextFolder].empty) enter(selection.folders[nextFolder].dosPath);
    }
    if (input == selection.inputs.size()) break;
    // current starts as the top, so leading top files need no record. After a folder record, a top
    // file gets one with an empty path.
    if (selection.inputs[input].folder != current) enter(selection.inputs[input].folder);
    steps.push_back(PackStep{false, "", input});
  }
  return steps;
}

std::optional<std::string> overlongRecordRun(const std::vector<PackStep>& steps) {
  size_t run = 0;
  size_t first = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (!steps[i].isFolder) {
      run = 0;
      continue;
    }
    if (run == 0) first = i;
    // Counts the path's length plus the fixed part of a record, the difference between the two
    // limits.
    run += steps[i].folder.size() + (FOLDER_RECORD_MAX - FOLDER_PATH_MAX);
    // The header of the member behind the run must fit in the same buffer, so its size is added.
    // Checking at each record ends the search as soon as the limit is passed.
    if (run + memberHeaderSize(2) > MIN_INPUT_BUFFER_SIZE) return steps[first].folder;
  }
  return std::nullopt;
}
