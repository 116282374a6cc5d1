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
uint16_t folderCheck(const uint8_t* path, uint8_t length);

enum class FolderBody : uint8_t {
  INCOMPLETE,    // a record so far: more bytes are needed
  RECORD,        // a whole record; the path is the bytes before the zero byte
  NOT_A_RECORD,  // stray bytes
};

// The bytes behind a record's method byte, judged as a reader takes them one
// by one: the header scan of the core and the tools alike.
struct FolderBodyReader {
  uint8_t body[FOLDER_BODY_MAX];  // the first count bytes taken
  uint8_t count;                  // bytes taken so far
  uint8_t pathLength;             // where the zero byte stands; FOLDER_BODY_MAX until it is taken
};
constexpr FolderBodyReader FOLDER_BODY_START = {{}, 0, FOLDER_BODY_MAX};

// Takes the next byte into reader and judges the bytes so far. A reader goes
// on only while it is INCOMPLETE. A 1Ah makes them no record (and the reader
// takes that 1Ah for a mark, as the scan for headers does).
FolderBody takeFolderByte(FolderBodyReader& reader, uint8_t byte);

// Judges the first count bytes behind a record's method byte as a whole.
FolderBody judgeFolderBody(const uint8_t* body, uint8_t count);

inline constexpr CurrentFolder& currentFolder = runState.folder;

// Writes the record of path (length at most FOLDER_PATH_MAX) to record,
// which has room for FOLDER_RECORD_MAX bytes; returns its length.
uint8_t writeFolderRecord(const uint8_t* path, uint8_t length, uint8_t* record);
