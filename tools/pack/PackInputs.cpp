#include "tools/pack/PackInputs.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "tools/common/ArchiveFormat.h"
#include "tools/common/SfxWriter.h"

namespace {

constexpr uint64_t LARGEST_MEMBER = 0xFFFFFFFFu;

struct Candidate {
  std::string hostPath;
  std::string hostName;
  struct stat status;
  bool inDirectory = false;
};

bool excluded(const std::string& hostName, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return fnmatch(pattern.c_str(), hostName.c_str(), FNM_CASEFOLD) == 0; });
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
    Candidate candidate{directory + (directory.back() == '/' ? "" : "/") + name, name, {}, true};
    if (lstat(candidate.hostPath.c_str(), &candidate.status) != 0) {
      selection.errors.push_back("cannot read " + candidate.hostPath + ": " + std::strerror(errno));
    } else if (S_ISREG(candidate.status.st_mode)) {
      files.push_back(candidate);
    } else {
      const mode_t type = candidate.status.st_mode;
      selection.notes.push_back("passing over " + candidate.hostPath + ": " +
                                (S_ISDIR(type)   ? "member names carry no folders"
                                 : S_ISLNK(type) ? "a symbolic link (name it as a FILE to pack what it points to)"
                                                 : "no regular file"));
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

std::string shortDosName(const std::string& hostName, const std::function<bool(const std::string&)>& taken) {
  auto usable = [](const std::string& part) {
    std::string kept;
    bool inSequence = false;  // the previous byte belongs to a UTF-8 sequence
    for (unsigned char character : part) {
      bool high = character >= 0x80;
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
  std::string name = hostName.substr(std::min(hostName.find_first_not_of('.'), hostName.size()));
  size_t dot = name.rfind('.');
  std::string base = usable(name.substr(0, dot));
  std::string extension = dot == std::string::npos ? "" : usable(name.substr(dot + 1)).substr(0, 3);
  if (base.empty()) base = "_";
  for (unsigned long number = 1;; ++number) {
    std::string tail = "~" + std::to_string(number);
    std::string candidate = base.substr(0, std::min<size_t>(6, 8 - tail.size())) + tail;
    if (!extension.empty()) candidate += "." + extension;
    if (!taken(candidate)) return candidate;
  }
}

InputSelection selectInputs(const std::vector<std::string>& arguments, const std::vector<std::string>& excludePatterns,
                            const std::string& outputPath, bool dosNames) {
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
  struct Named {
    const Candidate* candidate;
    std::optional<std::string> dosName;  // nullopt: a short name comes later (-8)
  };
  std::vector<Named> named;
  std::map<std::string, std::string> pathByName;
  for (const Candidate& candidate : candidates) {
    if (excluded(candidate.hostName, excludePatterns)) {
      selection.notes.push_back("excluding " + candidate.hostPath);
      continue;
    }
    if (static_cast<uint64_t>(candidate.status.st_size) > LARGEST_MEMBER) {
      selection.errors.push_back(candidate.hostPath + " is larger than a member can be (4 GiB less one byte)");
      continue;
    }
    std::string reason;
    std::optional<std::string> dosName = dosNameFor(candidate.hostName, reason);
    if (dosName) {
      auto [place, fresh] = pathByName.emplace(*dosName, candidate.hostPath);
      if (!fresh && !dosNames) {
        selection.errors.push_back("'" + place->second + "' and '" + candidate.hostPath +
                                   "' would both be the member " + *dosName + " (DOS names are upper case)");
        selection.namesRefused = true;
        continue;
      }
      if (!fresh) dosName.reset();
    } else if (!dosNames) {
      selection.errors.push_back("'" + candidate.hostPath + "' " + reason);
      selection.namesRefused = true;
      continue;
    }
    named.push_back({&candidate, dosName});
  }
  // Short names come after every name that stays, so that none of those is
  // taken away from its file.
  auto taken = [&](const std::string& name) { return pathByName.count(name) != 0; };
  for (Named& entry : named) {
    const Candidate& candidate = *entry.candidate;
    bool renamed = !entry.dosName;
    if (renamed) {
      entry.dosName = shortDosName(candidate.hostName, taken);
      pathByName.emplace(*entry.dosName, candidate.hostPath);
    }
    selection.inputs.push_back(PackInput{candidate.hostPath, candidate.hostName, *entry.dosName, renamed,
                                         static_cast<uint64_t>(candidate.status.st_size), candidate.status.st_mtime,
                                         candidate.inDirectory});
  }
  return selection;
}
