/*
 * Judges a folder path level by level from the left and stops at the first level that fails. The
 * member name rules come before the 8.3 check, which relies on what they have passed.
 */
#include "output/FolderName.h"

#include "archive/FolderRecord.h"
#include "archive/MemberHeader.h"

constexpr uint8_t NAME_PART_MAX = 8;
constexpr uint8_t EXTENSION_MAX = 3;

// The 8.3 shape of one level, which the member name rules have passed (so
// it holds at most one dot and no more than 12 characters).
static bool isShortName(const uint8_t* level, uint8_t length) {
  uint8_t dot = 0;
  while (dot < length && level[dot] != '.') ++dot;
  // DATA.TEXT has its dot at 4, leaving 9 - 4 - 1 = 4 characters behind it, one too many.
  if (dot == 0 || dot > NAME_PART_MAX) return false;
  return dot == length || length - dot - 1 <= EXTENSION_MAX;
}

FolderVerdict folderPathVerdict(const uint8_t* path, uint8_t length) {
  if (length == 0) return {FolderRefusal::NONE, NameRefusal::NONE, 0};
  uint8_t start = 0;
  for (;;) {
    uint8_t end = start;
    while (end < length && path[end] != FOLDER_SEPARATOR) ++end;
    uint8_t levelLength = static_cast<uint8_t>(end - start);
    if (levelLength == 0) return {FolderRefusal::EMPTY_LEVEL, NameRefusal::EMPTY, start};
    // Zeroed, so a level shorter than the field ends in a zero byte; a longer one is cut.
    uint8_t field[NAME_FIELD_SIZE] = {};
    for (uint8_t i = 0; i < levelLength && i < NAME_FIELD_SIZE; ++i) field[i] = path[start + i];
    NameRefusal refusal = outputNameRefusal(field);
    if (refusal != NameRefusal::NONE) return {FolderRefusal::LEVEL_REFUSED, refusal, start};
    if (!isShortName(field, levelLength)) return {FolderRefusal::NOT_8_3, NameRefusal::NONE, start};
    if (end == length) return {FolderRefusal::NONE, NameRefusal::NONE, 0};
    // After a trailing backslash start equals length, and the next turn reports an empty level.
    start = static_cast<uint8_t>(end + 1);
  }
}
