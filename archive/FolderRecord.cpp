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

FolderBody takeFolderByte(FolderBodyReader& reader, uint8_t byte) {
  uint8_t at = reader.count++;
  reader.body[at] = byte;
  if (byte == HEADER_MARK) return FolderBody::NOT_A_RECORD;
  if (reader.pathLength == FOLDER_BODY_MAX) {
    if (byte == 0) reader.pathLength = at;
    return at < FOLDER_PATH_MAX || byte == 0 ? FolderBody::INCOMPLETE : FolderBody::NOT_A_RECORD;
  }
  if (at < reader.pathLength + FOLDER_CHECK_SIZE) return FolderBody::INCOMPLETE;
  uint16_t check = folderCheck(reader.body, reader.pathLength);
  const uint8_t* digit = reader.body + reader.pathLength + 1;
  for (uint8_t shift = 16; shift != 0; ++digit) {
    shift = static_cast<uint8_t>(shift - 4);
    if (*digit != CHECK_DIGIT_BASE + (check >> shift & 0x0F)) return FolderBody::NOT_A_RECORD;
  }
  return FolderBody::RECORD;
}

FolderBody judgeFolderBody(const uint8_t* body, uint8_t count) {
  FolderBodyReader reader = FOLDER_BODY_START;
  FolderBody verdict = FolderBody::INCOMPLETE;
  for (uint8_t i = 0; i < count; ++i) {
    if (verdict != FolderBody::INCOMPLETE) return FolderBody::NOT_A_RECORD;
    verdict = takeFolderByte(reader, body[i]);
  }
  return verdict;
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
