#include "archive/FolderRecord.h"

#include "archive/InputStream.h"
#include "archive/MemberHeader.h"

static_assert(FOLDER_METHOD > MAX_METHOD && FOLDER_METHOD != HEADER_MARK);
static_assert(FOLDER_RECORD_MAX * 8 < MIN_INPUT_BUFFER_SIZE);

constexpr uint8_t CHECK_DIGIT_BASE = 'A';
constexpr uint8_t FLETCHER_MODULUS = 255;

static uint8_t addModulo255(uint8_t sum, uint8_t value) {
  uint16_t total = static_cast<uint16_t>(sum + value);
  return static_cast<uint8_t>(total >= FLETCHER_MODULUS ? total - FLETCHER_MODULUS : total);
}

uint16_t folderCheck(const uint8_t* path, uint8_t length) {
  uint8_t low = addModulo255(0, FOLDER_METHOD);
  uint8_t high = low;
  for (uint8_t i = 0; i < length; ++i) {
    low = addModulo255(low, path[i]);
    high = addModulo255(high, low);
  }
  return static_cast<uint16_t>(static_cast<unsigned>(high) << 8 | low);
}

FolderBody judgeFolderBody(const uint8_t* body, uint8_t count) {
  uint8_t length = 0;
  for (;; ++length) {
    if (length == count) return count > FOLDER_PATH_MAX ? FolderBody::NOT_A_RECORD : FolderBody::INCOMPLETE;
    if (body[length] == HEADER_MARK) return FolderBody::NOT_A_RECORD;
    if (body[length] == 0) break;
  }
  uint8_t end = static_cast<uint8_t>(length + 1 + FOLDER_CHECK_SIZE);
  if (count < end) {
    for (uint8_t i = static_cast<uint8_t>(length + 1); i < count; ++i) {
      if (body[i] == HEADER_MARK) return FolderBody::NOT_A_RECORD;
    }
    return FolderBody::INCOMPLETE;
  }
  if (count > end) return FolderBody::NOT_A_RECORD;
  uint16_t check = folderCheck(body, length);
  for (uint8_t i = 0; i < FOLDER_CHECK_SIZE; ++i) {
    uint8_t nibble = static_cast<uint8_t>(check >> (12 - 4 * i) & 0x0F);
    if (body[length + 1 + i] != CHECK_DIGIT_BASE + nibble) return FolderBody::NOT_A_RECORD;
  }
  return FolderBody::RECORD;
}

uint8_t writeFolderRecord(const uint8_t* path, uint8_t length, uint8_t* record) {
  uint8_t at = 0;
  record[at++] = HEADER_MARK;
  record[at++] = FOLDER_METHOD;
  for (uint8_t i = 0; i < length; ++i) record[at++] = path[i];
  record[at++] = 0;
  uint16_t check = folderCheck(path, length);
  for (uint8_t i = 0; i < FOLDER_CHECK_SIZE; ++i)
    record[at++] = static_cast<uint8_t>(CHECK_DIGIT_BASE + (check >> (12 - 4 * i) & 0x0F));
  return at;
}
