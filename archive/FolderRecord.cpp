/*
 * Builds folder records and judges whether given bytes are one, both resting on the same check of
 * the path.
 */
#include "archive/FolderRecord.h"

#include "archive/InputStream.h"
#include "archive/MemberHeader.h"

static_assert(FOLDER_METHOD > MAX_METHOD && FOLDER_METHOD != HEADER_MARK);
static_assert(FOLDER_RECORD_MAX * 8 < MIN_INPUT_BUFFER_SIZE);

uint16_t folderCheck(const uint8_t* path, uint8_t length) {
  FolderCheck sums;
  for (uint8_t i = 0; i < length; ++i) sums.take(path[i]);
  return sums.value();
}

FolderBody judgeFolderBody(const uint8_t* body, uint8_t count) {
  uint8_t taken = 0;
  auto next = [&](uint8_t& byte) {
    if (taken == count) return Status::FAILED;
    byte = body[taken++];
    return Status::OK;
  };
  uint8_t path[FOLDER_PATH_MAX];
  uint8_t length = 0;
  uint8_t last = 0;
  FolderBody verdict = readFolderBody(next, path, length, last);
  // A verdict holds only when it used up the bytes: a whole record with one byte behind it is
  // NOT_A_RECORD, not RECORD.
  return taken != count ? FolderBody::NOT_A_RECORD : verdict;
}

uint8_t writeFolderRecord(const uint8_t* path, uint8_t length, uint8_t* record) {
  uint8_t at = 0;
  record[at++] = HEADER_MARK;
  record[at++] = FOLDER_METHOD;
  for (uint8_t i = 0; i < length; ++i) record[at++] = path[i];
  record[at++] = 0;
  uint16_t check = folderCheck(path, length);
  // The shifts run 12, 8, 4, 0: a check of 1234h is stored as BCDE.
  for (uint8_t i = 0; i < FOLDER_CHECK_SIZE; ++i)
    record[at++] = folderCheckDigit(check, static_cast<uint8_t>(12 - 4 * i));
  return at;
}
