// The rules a folder record's path must pass before folders are made of it:
// each level is judged as a member name is (output/OutputName.h) and must
// also be a DOS 8.3 name, since a DOS cuts a longer one where a host keeps
// it whole. The host tools judge paths by the same rules.
#pragma once

#include <stdint.h>

#include "output/OutputName.h"

enum class FolderRefusal : uint8_t {
  NONE,           // every level is a folder every DOS makes alike; also the empty path, the top
  EMPTY_LEVEL,    // a backslash at either end or two in a row
  LEVEL_REFUSED,  // a level that the member name rules refuse (see levelRefusal)
  NOT_8_3,        // a level with more than 8 characters before its dot, more than 3 behind it, or none before it
};

struct FolderVerdict {
  FolderRefusal refusal;
  NameRefusal levelRefusal;  // for LEVEL_REFUSED
  uint8_t levelStart;        // where the first refused level begins in the path
};

// Judges a path of length bytes, its levels parted by FOLDER_SEPARATOR.
FolderVerdict folderPathVerdict(const uint8_t* path, uint8_t length);
