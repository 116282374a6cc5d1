// A folder of host files whose names DOS cannot hold, for meldix-pack -8:
// each name with the short name the packer must give it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/common/ArchiveFormat.h"

struct AwkwardName {
  std::string hostName;
  std::string shortName;  // the member name -8 gives; the host name upper-cased where it is a DOS name
  bool renamed;           // listed in the name list
  Bytes data;
};

const std::vector<AwkwardName>& awkwardNames();

// The name list that -8 -L NAMES.TXT writes for the folder: a CR LF line per
// short name in the packer's order (the folder's names upper-cased, then as
// they are), the host name escaped as \xNN outside printable ASCII.
Bytes awkwardNameList();

// What extracting the packed folder gives: every file under its short name,
// and NAMES.TXT.
std::map<std::string, Bytes> awkwardExtracted();

// Writes every file of awkwardNames() into folder (which must exist), and a
// subfolder that the packer passes over with --flat.
void writeAwkwardFolder(const std::string& folder);
