// The load image an MZ header declares, and the shape and self-test of a
// MELDIX stub's image, as the host build and the tools read them.
#include <gtest/gtest.h>

#include "runbase/Run.h"
#include "runctl/LoadImage.h"
#include "tools/common/ArchiveFormat.h"

namespace {

Bytes mzHead(uint16_t lastPageBytes, uint16_t pages, uint16_t headerParagraphs, uint16_t dataSegment = 0) {
  Bytes head(MZ_LAYOUT_READ_SIZE, 0);
  head[0] = 'M';
  head[1] = 'Z';
  auto put = [&](size_t offset, uint16_t value) {
    head[offset] = static_cast<uint8_t>(value);
    head[offset + 1] = static_cast<uint8_t>(value >> 8);
  };
  put(2, lastPageBytes);
  put(4, pages);
  put(8, headerParagraphs);
  put(14, dataSegment);
  return head;
}

// An image of the given length that ends with its own length and a check word.
Bytes imageEndingInItsLength(size_t length) {
  Bytes image(length, 0x55);
  for (int i = 0; i < 4; ++i) image[length - 6 + i] = static_cast<uint8_t>(length >> (8 * i));
  return image;
}

}  // namespace

TEST(LoadImage, TheMzHeaderDeclaresTheLoadImage) {
  struct Case {
    const char* what;
    Bytes head;
    uint32_t imageLength;
  } cases[] = {
      {"whole last page", mzHead(0, 3, 2), 3 * 512 - 32},
      {"100 bytes in the last page", mzHead(100, 3, 2), 2 * 512 + 100 - 32},
      {"no pages", mzHead(100, 0, 2), 0},
      {"a header as long as the file", mzHead(0, 1, 32), 0},
      {"a header longer than the file", mzHead(0, 1, 40), 0},
  };
  for (const Case& entry : cases) {
    LoadImageLayout layout{};
    ASSERT_EQ(readLoadImageLayout(entry.head.data(), layout), Status::OK) << entry.what;
    EXPECT_EQ(layout.imageLength, entry.imageLength) << entry.what;
    EXPECT_EQ(layout.headerBytes, entry.head[8] * 16u) << entry.what;
  }
  Bytes swapped = mzHead(0, 3, 2);
  std::swap(swapped[0], swapped[1]);
  LoadImageLayout layout{};
  EXPECT_EQ(readLoadImageLayout(swapped.data(), layout), Status::FAILED);
}

TEST(LoadImage, AMeldixImageHasRoomForItsSelfNameFieldAndEndsWithItsLength) {
  struct Case {
    const char* what;
    size_t length;
    uint32_t dataStart;
    bool meldix;
  } cases[] = {
      {"the data segment with just room for the field", 200, 200 - 82, true},
      {"one paragraph later", 200, 200 - 82 + 16, false},
      {"too short for the field at all", 40, 0, false},
      {"exactly the field and the trailer", 82, 0, true},
  };
  for (const Case& entry : cases) {
    Bytes image = imageEndingInItsLength(entry.length);
    LoadImageLayout layout{32, static_cast<uint32_t>(entry.length), entry.dataStart};
    EXPECT_EQ(isMeldixImage(layout, image.data()), entry.meldix) << entry.what;
  }
  Bytes image = imageEndingInItsLength(200);
  image[200 - 6] ^= 1;
  LoadImageLayout layout{32, 200, 64};
  EXPECT_FALSE(isMeldixImage(layout, image.data())) << "a length field that names another length";
}

// A MELDIX stub whose length word took damage, in any of its bytes, is still
// a MELDIX stub, known by the self-name field its data segment begins with;
// without such a field a length word that names another length is no MELDIX
// image's.
TEST(LoadImage, ADamagedLengthWordLeavesAMeldixImageWithItsSelfNameField) {
  constexpr size_t LENGTH = 200, DATA_START = 64;
  const std::string name = "KIT.EXE";
  Bytes named = imageEndingInItsLength(LENGTH);
  for (uint16_t i = 0; i < SELF_NAME_FIELD_SIZE; ++i)
    named[DATA_START + i] = selfNameFieldByte(name.data(), static_cast<uint16_t>(name.size()), i);
  const LoadImageLayout layout{32, LENGTH, DATA_START};
  struct Field {
    const char* what;
    size_t offset;  // in the field
    uint8_t value;
    bool meldix;
  };
  const Field fields[] = {
      {"as the tools write it", 0, 'K', true},
      {"a name of 75 characters", 75, 0, true},
      {"no name", 0, 0, false},
      {"no zero byte", 7, 'X', false},
      {"a fill byte changed", 40, 0xFE, false},
      {"the last fill byte changed", 75, 0x00, false},
  };
  for (const Field& field : fields) {
    Bytes image = named;
    if (std::string(field.what) == "a name of 75 characters") {
      for (size_t i = 0; i < 75; ++i) image[DATA_START + i] = 'N';
    }
    image[DATA_START + field.offset] = field.value;
    EXPECT_TRUE(isMeldixImage(layout, image.data())) << field.what << ", length word intact";
    for (size_t byte = 0; byte < 4; ++byte) {
      Bytes damaged = image;
      damaged[LENGTH - 6 + byte] ^= 0x10;
      EXPECT_EQ(isMeldixImage(layout, damaged.data()), field.meldix) << field.what << ", length byte " << byte;
    }
  }
  // The placeholder stubs begin with the field, no code in front, and carry
  // no length word.
  Bytes placeholder = imageEndingInItsLength(LENGTH);
  for (uint16_t i = 0; i < SELF_NAME_FIELD_SIZE; ++i)
    placeholder[i] = selfNameFieldByte(name.data(), static_cast<uint16_t>(name.size()), i);
  placeholder[LENGTH - 6] ^= 0x10;
  EXPECT_FALSE(isMeldixImage(LoadImageLayout{32, LENGTH, 0}, placeholder.data()));
}

// The check covers the code and the data behind the self-name field, up to
// the check word; the field and the word themselves are left out.
TEST(LoadImage, TheCheckCoversAllButTheSelfNameFieldAndTheCheckWord) {
  Bytes image = imageEndingInItsLength(300);
  for (size_t i = 0; i < image.size() - 6; ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
  image[298] = 0x34;
  image[299] = 0x12;
  LoadImageLayout layout{32, 300, 96};
  Bytes covered(image.begin(), image.begin() + 96);
  covered.insert(covered.end(), image.begin() + 96 + 76, image.end() - 2);
  EXPECT_EQ(meldixCoveredCheck(layout, image.data()), crc16(covered));
  EXPECT_EQ(meldixStoredCheck(layout, image.data()), 0x1234);
  Bytes renamed = image;
  renamed[96 + 5] ^= 0xFF;
  EXPECT_EQ(meldixCoveredCheck(layout, renamed.data()), crc16(covered)) << "the self-name field is not covered";
}
