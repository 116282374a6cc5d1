// The name list that `meldix-pack -8 -L` packs for DOS users and that
// meldix-unpack --long-names reads back: one CR LF line per member or folder
// that got a short name, in packing order: its DOS path (the folders and the
// short name, parted by backslashes; for a member at the top its short name
// alone) padded with blanks to 12 columns, two blanks, and the host's name of
// the last part of the path with printable ASCII as it is, the backslash as
// \\ and every other byte as \xNN (escapedText), so that every line reads
// back as it was written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/ArchiveFormat.h"
#include "tools/common/SfxInspect.h"

// One line of the list, with its CR LF.
std::string nameListLine(const std::string& shortPath, const std::string& hostName);

// Long names by short path, the short paths upper-cased.
using LongNames = std::map<std::string, std::string>;

// The list read back from a member's data; nothing when a line is not of
// that form or the list names no member.
std::optional<LongNames> readNameList(const Bytes& text);

// The name list of a file, as meldix-pack puts it among the members: looked
// for among the small members from the last, the first whose data, decoded
// by the real core with the password, read as a list whose short paths are
// all paths of the walk's members and folders. Each candidate is judged in
// one pass over its entries, so that many members and many near misses stay
// linear.
struct FoundNameList {
  LongNames names;
  uint64_t headerOffset = 0;  // of the member that holds it
};
std::optional<FoundNameList> findNameList(ByteView file, const ArchiveWalk& walk, const std::string& typedPassword);

// The long name the list gives the last level of a DOS path (a member's
// path, or a folder's), or "" when it gives none.
std::string longNameAt(const LongNames& names, const std::string& dosPath);
// The DOS path with the long names the list gives its levels, each level
// without one by its DOS name, parted by slashes; "" when it gives none.
std::string longPathAt(const LongNames& names, const std::string& dosPath);

// Why a long name cannot be a file name in the target folder as it is, or
// nothing when it can: it is judged as the tools judge any name they show,
// so it must be valid UTF-8 without control characters (C0, DEL, C1, the
// bidirectional controls), hold no '/', be neither "." nor "..", and fit the
// file system's 255 bytes.
std::optional<std::string> longNameFault(const std::string& name);
