#include "runctl/LoadImage.h"

#include "output/Crc16.h"
#include "runbase/LittleEndian.h"
#include "runbase/Run.h"

constexpr uint8_t IMAGE_LENGTH_FIELD_SIZE = 4;
constexpr uint8_t CHECK_WORD_SIZE = 2;

// The self-name field as the tools write it: a name of 1 to 75 bytes, then
// the bytes selfNameFieldByte gives behind it.
static bool holdsSelfNameField(const uint8_t* field) {
  uint16_t nameLength = 0;
  while (nameLength < SELF_NAME_FIELD_SIZE && field[nameLength] != 0) ++nameLength;
  if (nameLength == 0 || nameLength == SELF_NAME_FIELD_SIZE) return false;
  const char* name = reinterpret_cast<const char*>(field);
  for (uint16_t i = nameLength; i < SELF_NAME_FIELD_SIZE; ++i) {
    if (field[i] != selfNameFieldByte(name, nameLength, i)) return false;
  }
  return true;
}

bool isMeldixImage(const LoadImageLayout& layout, const uint8_t* image) {
  const uint32_t length = layout.imageLength;
  const uint32_t trailer = IMAGE_LENGTH_FIELD_SIZE + CHECK_WORD_SIZE;
  if (length < trailer + SELF_NAME_FIELD_SIZE || layout.dataStart > length - trailer - SELF_NAME_FIELD_SIZE)
    return false;
  // A MELDIX stub's data segment follows its code; the placeholder stubs of
  // a build without the DOS programs begin with the field and have no length
  // word, and are no MELDIX images.
  return doubleWordAt(image + length - trailer) == length ||
         (layout.dataStart != 0 && holdsSelfNameField(image + layout.dataStart));
}

static uint16_t foldRun(uint16_t crc, const uint8_t* bytes, uint32_t length) {
  constexpr uint16_t STEP = 0x8000;
  for (; length > STEP; bytes += STEP, length -= STEP) crc = updateCrc16(crc, bytes, STEP);
  return updateCrc16(crc, bytes, static_cast<uint16_t>(length));
}

uint16_t meldixCoveredCheck(const LoadImageLayout& layout, const uint8_t* image) {
  uint16_t crc = foldRun(0, image, layout.dataStart);
  uint32_t behindField = layout.dataStart + SELF_NAME_FIELD_SIZE;
  return foldRun(crc, image + behindField, layout.imageLength - CHECK_WORD_SIZE - behindField);
}

uint16_t meldixStoredCheck(const LoadImageLayout& layout, const uint8_t* image) {
  return wordAt(image + layout.imageLength - CHECK_WORD_SIZE);
}
