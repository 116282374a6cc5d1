#include "tools/pack/PackInputs.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "tools/common/ArchiveFormat.h"
#include "tools/common/SfxWriter.h"

namespace {

constexpr uint64_t LARGEST_MEMBER = 0xFFFFFFFFu;

struct Candidate {
  std::string hostPath;
  std::string hostName;
  struct stat status;
};

bool excluded(const std::string& hostName, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return fnmatch(pattern.c_str(), hostName.c_str(), 0) == 0; });
}

bool sameFile(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The regular files directly in a directory, sorted by their member names
// (and by host name where two of those collide, so that the collision is
// reported the same way every time).
std::vector<Candidate> directoryFiles(const std::string& directory, InputSelection& selection) {
  std::vector<Candidate> files;
  DIR* stream = opendir(directory.c_str());
  if (stream == nullptr) {
    selection.errors.push_back("cannot read the directory " + directory + ": " + std::strerror(errno));
    return files;
  }
  while (struct dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Candidate candidate{directory + (directory.back() == '/' ? "" : "/") + name, name, {}};
    if (stat(candidate.hostPath.c_str(), &candidate.status) != 0) {
      selection.errors.push_back("cannot read " + candidate.hostPath + ": " + std::strerror(errno));
    } else if (S_ISREG(candidate.status.st_mode)) {
      files.push_back(candidate);
    } else {
      selection.notes.push_back(
          "passing over " + candidate.hostPath + ": " +
          (S_ISDIR(candidate.status.st_mode) ? "member names carry no folders" : "no regular file"));
    }
  }
  closedir(stream);
  auto key = [](const Candidate& candidate) {
    std::string upper = candidate.hostName;
    for (char& character : upper)
      character = static_cast<char>(character >= 'a' && character <= 'z' ? character - 0x20 : character);
    return std::make_pair(upper, candidate.hostName);
  };
  std::sort(files.begin(), files.end(), [&](const Candidate& a, const Candidate& b) { return key(a) < key(b); });
  return files;
}

}  // namespace

InputSelection selectInputs(const std::vector<std::string>& arguments, const std::vector<std::string>& excludePatterns,
                            const std::string& outputPath) {
  InputSelection selection;
  struct stat outputStatus;
  bool outputExists = stat(outputPath.c_str(), &outputStatus) == 0;
  std::vector<Candidate> candidates;
  for (const std::string& argument : arguments) {
    Candidate candidate{argument, baseNameOf(argument), {}};
    if (stat(argument.c_str(), &candidate.status) != 0) {
      selection.errors.push_back("cannot read " + argument + ": " + std::strerror(errno));
    } else if (S_ISDIR(candidate.status.st_mode)) {
      for (Candidate& file : directoryFiles(argument, selection)) {
        if (outputExists && sameFile(file.status, outputStatus)) {
          selection.notes.push_back("passing over " + file.hostPath + ": it is the output");
        } else {
          candidates.push_back(file);
        }
      }
    } else if (!S_ISREG(candidate.status.st_mode)) {
      selection.errors.push_back(argument + " is no regular file and no directory");
    } else if (outputExists && sameFile(candidate.status, outputStatus)) {
      selection.errors.push_back(argument + " is the output itself");
    } else {
      candidates.push_back(candidate);
    }
  }
  std::map<std::string, std::string> pathByName;
  for (const Candidate& candidate : candidates) {
    if (excluded(candidate.hostName, excludePatterns)) {
      selection.notes.push_back("excluding " + candidate.hostPath);
      continue;
    }
    std::string reason;
    std::optional<std::string> dosName = dosNameFor(candidate.hostName, reason);
    if (!dosName) {
      selection.errors.push_back("'" + candidate.hostPath + "' " + reason);
      continue;
    }
    auto [place, fresh] = pathByName.emplace(*dosName, candidate.hostPath);
    if (!fresh) {
      selection.errors.push_back("'" + place->second + "' and '" + candidate.hostPath + "' would both be the member " +
                                 *dosName + " (DOS names are upper case)");
      continue;
    }
    if (static_cast<uint64_t>(candidate.status.st_size) > LARGEST_MEMBER) {
      selection.errors.push_back(candidate.hostPath + " is larger than a member can be (4 GiB less one byte)");
      continue;
    }
    selection.inputs.push_back(PackInput{candidate.hostPath, *dosName, static_cast<uint64_t>(candidate.status.st_size),
                                         candidate.status.st_mtime});
  }
  return selection;
}
