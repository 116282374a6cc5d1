// Trees of folders for the tests: a tree written to a host folder, and the
// archive's members and folder records read back in order.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/common/ArchiveFormat.h"

// What a well-formed archive holds, in order: "name" for a member, "PATH\"
// for a folder record (a lone "\" for the top).
std::vector<std::string> archiveEntries(const Bytes& archive);

// The archive without its folder records: what a file packed flat holds.
Bytes withoutFolderRecords(const Bytes& archive);

// Files by their path below the tree's top, parted by '/'; folders by their
// path and a trailing '/', made empty.
using HostTree = std::map<std::string, Bytes>;

// Writes the tree below top (which must exist), every file dated `when`.
void writeHostTree(const std::string& top, const HostTree& tree, time_t when);

// A tree three levels deep with an empty folder and about 200 files of
// assorted sizes and contents, every file name found once in the whole tree.
HostTree sampleTree();
