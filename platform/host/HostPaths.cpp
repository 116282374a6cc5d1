#include "platform/host/HostPaths.h"

std::string hostPathFromDos(const char* dosPath) {
  std::string path = dosPath;
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  for (char& character : path) {
    if (character == '\\') character = '/';
  }
  return path;
}

// As DOSBox and DOSBox-X both make it: blanks are dropped wherever they stand
// (a leading one fails the create), ASCII letters are upper-cased, the name
// part is cut to 8 characters and the extension to 3, and a dot with no
// extension behind it goes. A second dot fails the create, and so does a name
// with neither part.
bool dosFileName(const std::string& stored, std::string& made) {
  if (stored.empty() || stored[0] == ' ') return false;
  std::string name, extension;
  bool inExtension = false;
  for (char character : stored) {
    if (character == ' ') continue;
    if (character == '.') {
      if (inExtension) return false;
      inExtension = true;
      continue;
    }
    if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 0x20);
    std::string& part = inExtension ? extension : name;
    if (part.size() < (inExtension ? 3u : 8u)) part += character;
  }
  if (name.empty() && extension.empty()) return false;
  made = extension.empty() ? name : name + "." + extension;
  return true;
}

bool hostOutputEntry(const char* dosPath, HostOutputEntry& entry) {
  std::string path = hostPathFromDos(dosPath);
  size_t nameStart = path.rfind('/') + 1;  // 0 when there is no folder
  if (!dosFileName(path.substr(nameStart), entry.name)) return false;
  entry.folder = path.substr(0, nameStart);
  return true;
}
