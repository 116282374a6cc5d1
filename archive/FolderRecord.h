// Folder records: where the members that follow go. A record names one
// folder path, relative to the output folder; every member behind it, up to
// the next record, goes into that folder, and an empty path is the output
// folder itself. A record keeps no state beyond the path it names, so a
// reader needs no nesting and a record for an empty folder is simply a record
// that another record follows at once.
//
// As stored, from the mark:
//
//   offset 0       1Ah, the member header's mark (HEADER_MARK)
//   offset 1       FOLDER_METHOD, a method byte above MAX_METHOD
//   offset 2       the path: 0 to FOLDER_PATH_MAX bytes, its folders parted by
//                  '\', no '\' at either end, as DOS writes it (upper case)
//   then           a zero byte
//   then           FOLDER_CHECK_SIZE check bytes: the folderCheck of the path,
//                  its four nibbles from the highest, each as 'A' + nibble
//
// A stub that knows no folders takes the mark and the method byte for no
// header and passes over the rest as stray bytes: no byte of a record is 1Ah
// (the path's bytes are name characters, and the check's are 'A' to 'P'),
// and a record is at most FOLDER_RECORD_MAX bytes, far inside the smallest
// header budget of 1,024 bytes. Such a stub thus extracts every member flat.
// The check keeps a stub that knows folders from taking the stray bytes of an
// old archive for a record. A file whose members all go into the output
// folder has no record at all.
#pragma once

#include "archive/MemberHeader.h"
#include "dos/DosTypes.h"
#include "runbase/RunState.h"

constexpr uint8_t FOLDER_METHOD = 0x46;  // 'F'
// FOLDER_PATH_MAX, the longest path, and CurrentFolder, the path in force:
// runbase/RunState.h.
constexpr uint8_t FOLDER_SEPARATOR = '\\';
constexpr uint8_t FOLDER_CHECK_SIZE = 4;
// The bytes behind the method byte: path, zero byte, check.
constexpr uint8_t FOLDER_BODY_MAX = FOLDER_PATH_MAX + 1 + FOLDER_CHECK_SIZE;
constexpr uint8_t FOLDER_RECORD_MAX = 2 + FOLDER_BODY_MAX;

// DOS's limit on a path, the drive aside: the output path, the folders and
// the member's name together.
constexpr uint8_t DOS_PATH_LIMIT = 64;

// The record's check of a path: Fletcher's sums modulo 255 over the method
// byte and the path's bytes, the second sum in the high byte.
struct FolderCheck {
  uint8_t low = FOLDER_METHOD;  // the method byte taken: FOLDER_METHOD is below 255
  uint8_t high = FOLDER_METHOD;

  void take(uint8_t byte) {
    low = addModulo255(low, byte);
    high = addModulo255(high, low);
  }
  uint16_t value() const { return static_cast<uint16_t>(static_cast<unsigned>(high) << 8 | low); }

 private:
  static uint8_t addModulo255(uint8_t sum, uint8_t value) {
    uint16_t total = static_cast<uint16_t>(sum + value);
    return static_cast<uint8_t>(total >= 255 ? total - 255 : total);
  }
};
uint16_t folderCheck(const uint8_t* path, uint8_t length);

enum class FolderBody : uint8_t {
  INCOMPLETE,    // a record so far: more bytes are needed
  RECORD,        // a whole record; the path is the bytes before the zero byte
  NOT_A_RECORD,  // stray bytes
};

// The check byte that stands for the nibble of check at shift (12, 8, 4, 0).
constexpr uint8_t folderCheckDigit(uint16_t check, uint8_t shift) {
  return static_cast<uint8_t>('A' + (check >> shift & 0x0F));
}

// Reads the bytes behind a record's method byte, one at a time from next (a
// callable Status(uint8_t&)), for as long as they may be a record's: the one
// reading of a record, the core's header scan's and judgeFolderBody's. path
// receives the path (room for FOLDER_PATH_MAX bytes) and length its length;
// last receives the byte taken last, which in bytes that are no record is
// the one that made them none: a 1Ah among them, which a reader takes for a
// mark as the scan for headers does. INCOMPLETE: next failed first.
template <typename Next>
FolderBody readFolderBody(Next&& next, uint8_t* path, uint8_t& length, uint8_t& last) {
  length = 0;
  FolderCheck sums;
  for (;;) {
    if (next(last) == Status::FAILED) return FolderBody::INCOMPLETE;
    if (last == 0) break;
    if (last == HEADER_MARK || length == FOLDER_PATH_MAX) return FolderBody::NOT_A_RECORD;
    path[length++] = last;
    sums.take(last);
  }
  uint16_t check = sums.value();
  for (uint8_t shift = 16; shift != 0;) {
    shift = static_cast<uint8_t>(shift - 4);
    if (next(last) == Status::FAILED) return FolderBody::INCOMPLETE;
    if (last != folderCheckDigit(check, shift)) return FolderBody::NOT_A_RECORD;
  }
  return FolderBody::RECORD;
}

// Judges the first count bytes behind a record's method byte as a whole.
FolderBody judgeFolderBody(const uint8_t* body, uint8_t count);

inline constexpr CurrentFolder& currentFolder = runState.folder;

// Writes the record of path (length at most FOLDER_PATH_MAX) to record,
// which has room for FOLDER_RECORD_MAX bytes; returns its length.
uint8_t writeFolderRecord(const uint8_t* path, uint8_t length, uint8_t* record);
