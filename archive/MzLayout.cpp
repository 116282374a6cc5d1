/*
 * Turns the MZ header's page and paragraph counts into byte sizes; mzHeaderBytes checks no
 * signature, so its callers test hasMzSignature first.
 */
#include "archive/MzLayout.h"

#include "runbase/LittleEndian.h"

bool hasMzSignature(const uint8_t* head) { return head[0] == MZ_SIGNATURE_FIRST && head[1] == MZ_SIGNATURE_SECOND; }

uint32_t mzHeaderBytes(const uint8_t* head) {
  return static_cast<uint32_t>(wordAt(head + MZ_HEADER_PARAGRAPHS_OFFSET)) * MZ_PARAGRAPH_SIZE;
}

Status readLoadImageLayout(const uint8_t* head, LoadImageLayout& layout) {
  if (!hasMzSignature(head)) return Status::FAILED;
  uint32_t lastPageBytes = wordAt(head + MZ_LAST_PAGE_BYTES_OFFSET);
  uint32_t pages = wordAt(head + MZ_PAGES_OFFSET);
  layout.headerBytes = mzHeaderBytes(head);
  layout.dataStart = static_cast<uint32_t>(wordAt(head + MZ_INITIAL_SS_OFFSET)) * MZ_PARAGRAPH_SIZE;
  // A last page of n bytes (n not 0) leaves 512 - n of the counted pages out.
  uint32_t fileBytes = pages * MZ_PAGE_SIZE;
  // Three pages with 100 bytes in the last make 1536 - 512 + 100 = 1124 bytes.
  if (lastPageBytes != 0 && pages != 0) fileBytes = fileBytes - MZ_PAGE_SIZE + lastPageBytes;
  // A header larger than the file gives 0, where the unsigned subtraction would wrap.
  layout.imageLength = fileBytes > layout.headerBytes ? fileBytes - layout.headerBytes : 0;
  return Status::OK;
}
