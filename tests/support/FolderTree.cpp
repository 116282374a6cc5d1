/*
 * Reads an archive's bytes back as a run of entries and builds folders for the packer. One walk
 * steps from header to header and hands each entry's name, offset and length to a visitor; listing
 * the entries and cutting out the folder records are two visitors over it. A backslash at the end
 * of the name tells them a folder record from a member. The walk stops without an error at the
 * first bytes it cannot step over, so a damaged archive gives a shorter list.
 */
#include "tests/support/FolderTree.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>

#include "archive/FolderRecord.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

namespace {

// The record at offset at (its mark), or its length 0 when there is none.
size_t recordLength(const Bytes& archive, size_t at) {
  // The body's length is not known beforehand, so it grows a byte at a time until judgeFolderBody
  // accepts or rejects it. The 2 counts the mark and the method byte.
  for (uint8_t count = 1; count <= FOLDER_BODY_MAX && at + 2 + count <= archive.size(); ++count) {
    FolderBody body = judgeFolderBody(archive.data() + at + 2, count);
    if (body == FolderBody::RECORD) return 2u + count;
    if (body == FolderBody::NOT_A_RECORD) return 0;
  }
  return 0;
}

template <typename Visit>
void walk(const Bytes& archive, Visit visit) {
  size_t at = 0;
  while (at + 1 < archive.size() && archive[at] == HEADER_MARK) {
    uint8_t method = archive[at + 1];
    if (method == END_METHOD) return;
    if (method == FOLDER_METHOD) {
      size_t length = recordLength(archive, at);
      if (length == 0) return;
      std::string path(archive.begin() + static_cast<ptrdiff_t>(at + 2),
                       archive.begin() + static_cast<ptrdiff_t>(at + length - 1 - FOLDER_CHECK_SIZE));
      visit(path + "\\", at, length);
      at += length;
      continue;
    }
    // Only the header has to fit. A member whose packed data is cut short is still visited, and
    // the step past the end then ends the loop.
    if (method > MAX_METHOD || at + memberHeaderSize(method) > archive.size()) return;
    const uint8_t* name = archive.data() + at + HEADER_NAME_OFFSET;
    size_t nameLength = 0;
    while (nameLength < NAME_FIELD_SIZE && name[nameLength] != 0) ++nameLength;
    uint32_t packedSize = doubleWordAt(archive.data() + at + HEADER_FIELDS_OFFSET + FIELD_PACKED_SIZE);
    size_t length = memberHeaderSize(method) + static_cast<size_t>(packedSize);
    visit(std::string(name, name + nameLength), at, length);
    at += length;
  }
}

}  // namespace

std::vector<std::string> archiveEntries(const Bytes& archive) {
  std::vector<std::string> entries;
  walk(archive, [&](const std::string& entry, size_t, size_t) { entries.push_back(entry); });
  return entries;
}

Bytes withoutFolderRecords(const Bytes& archive) {
  Bytes flat;
  // The end of the last folder record met. With records at 0 to 10 and 50 to 60 of 100 bytes, the
  // visitor copies 10 to 50 and the last insert 60 to 100.
  size_t kept = 0;
  walk(archive, [&](const std::string& entry, size_t at, size_t length) {
    if (entry.empty() || entry.back() != '\\') return;
    flat.insert(flat.end(), archive.begin() + static_cast<ptrdiff_t>(kept),
                archive.begin() + static_cast<ptrdiff_t>(at));
    kept = at + length;
  });
  flat.insert(flat.end(), archive.begin() + static_cast<ptrdiff_t>(kept), archive.end());
  return flat;
}

void writeHostTree(const std::string& top, const HostTree& tree, time_t when) {
  for (const auto& [path, bytes] : tree) {
    std::filesystem::path place = std::filesystem::path(top) / path;
    if (!path.empty() && path.back() == '/') {
      std::filesystem::create_directories(place);
      continue;
    }
    std::filesystem::create_directories(place.parent_path());
    writeFile(place.string(), textOf(bytes));
    // Set after the write, which would otherwise leave the current time on the file.
    struct timeval times[2] = {{when, 0}, {when, 0}};
    utimes(place.c_str(), times);
  }
}

HostTree sampleTree() {
  HostTree tree;
  const char* const FOLDERS[] = {"", "DATA/", "DATA/LEVELS/", "DATA/LEVELS/HARD/", "SOUND/", "SOUND/FX/"};
  // Runs on from folder to folder, which keeps the names unique: 6 times 33 files, F000 to F197.
  // It also sets the size, so F000.TXT is empty and F001.DAT has 7919 % 300 = 119 bytes.
  int number = 0;
  for (const char* folder : FOLDERS) {
    for (int i = 0; i < 33; ++i, ++number) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.%s", number, i % 3 == 0 ? "TXT" : i % 3 == 1 ? "DAT" : "BIN");
      size_t size = static_cast<size_t>((number * 7919) % 300);
      tree[std::string(folder) + name] = i % 2 == 0 ? sampleText(size, static_cast<uint32_t>(number + 1))
                                                    : sampleBinary(size, static_cast<uint32_t>(number + 1));
    }
  }
  tree["EMPTY/"] = {};
  tree["DATA/NOTHING/"] = {};
  return tree;
}
