/*
 * Maps DOS paths to host form: C:\OUT\A.TXT becomes /OUT/A.TXT, C:A.TXT becomes A.TXT.
 */
#include "dos/host/HostPaths.h"

std::string hostPathFromDos(const char* dosPath) {
  std::string path = dosPath;
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  for (char& character : path) {
    if (character == '\\') character = '/';
  }
  return path;
}
