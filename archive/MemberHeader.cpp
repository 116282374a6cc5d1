#include "archive/MemberHeader.h"

#include "archive/FolderRecord.h"
#include "archive/InputStream.h"
#include "archive/MzLayout.h"
#include "archive/Selection.h"
#include "dos/DosServices.h"
#include "runbase/LittleEndian.h"
#include "runbase/MemberObserver.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"

constexpr uint16_t SIGNATURE_READ_SIZE = 20;

// A seek that fails ends the run.
static void seekContainer(uint32_t offset) {
  uint32_t position = 0;
  if (dosMoveFilePointer(inputStream.containerHandle, offset, SeekOrigin::START, position) == Status::FAILED) {
    failRunWithPath(MSG_READ_ERROR);
    return;
  }
  inputStream.containerPosition = position;
  discardInput();
}

void seekArchiveStart() {
  uint8_t* head = inputBuffer;
  for (uint16_t i = 0; i < SIGNATURE_READ_SIZE; ++i) head[i] = 0;
  uint16_t bytesRead = 0;
  if (dosReadFile(inputStream.containerHandle, head, SIGNATURE_READ_SIZE, bytesRead) == Status::FAILED) {
    return failRunWithPath(MSG_READ_ERROR);
  }
  if (!hasMzSignature(head)) return failRunWithPath(MSG_BAD_SIGNATURE);
  // The archive starts behind the header and the load image.
  seekContainer(mzHeaderBytes(head) + dosStubImageLength());
}

// Takes count header bytes; fails at the end of the container or the header budget.
static Status takeHeaderBytes(uint8_t* destination, uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) {
    if (nextInputByte(destination[i]) == Status::FAILED) return Status::FAILED;
  }
  return Status::OK;
}

// Takes the bytes behind a folder record's method byte for as long as they
// may still be a record. A whole record becomes the current folder; in bytes
// that are none, last receives the byte that made them none.
static Status takeFolderRecord(FolderBody& verdict, uint8_t& last) {
  uint8_t path[FOLDER_PATH_MAX];
  uint8_t length = 0;
  verdict = readFolderBody(nextInputByte, path, length, last);
  if (verdict == FolderBody::INCOMPLETE) return Status::FAILED;
  if (verdict == FolderBody::RECORD) {
    CurrentFolder& folder = currentFolder;
    folder.length = length;
    for (uint8_t i = 0; i < length; ++i) folder.path[i] = path[i];
  }
  return Status::OK;
}

// Scans to the next marker that is followed by a method byte of 0 to 9, or
// to a whole folder record, which becomes the current folder (the method is
// then FOLDER_METHOD). Bytes behind a folder record's method byte that are
// no record are stray bytes, as they are to a stub that knows no folders:
// the scan goes on with the byte that made them none, and takes it for a
// mark if it is one.
static Status scanToHeader(uint8_t& method) {
  MemberPlace& place = runState.memberPlace;
  uint8_t byte = 0;
  for (;;) {
    if (byte != HEADER_MARK) {
      if (nextInputByte(byte) == Status::FAILED) return Status::FAILED;
      continue;
    }
    byte = 0;
    if constexpr (MEMBER_LOOP_OBSERVED) place.headerStart = nextInputOffset() - 1;
    if (nextInputByte(method) == Status::FAILED) return Status::FAILED;
    if (method <= MAX_METHOD) return Status::OK;
    if (method == FOLDER_METHOD) {
      FolderBody verdict = FolderBody::INCOMPLETE;
      if (takeFolderRecord(verdict, byte) == Status::FAILED) {
        if constexpr (MEMBER_LOOP_OBSERVED) place.headerStart = NO_OFFSET;
        return Status::FAILED;
      }
      if (verdict == FolderBody::RECORD) return Status::OK;
    }
    if constexpr (MEMBER_LOOP_OBSERVED) {
      if (memberObserver != nullptr) memberObserver->passedMark(place.headerStart, method);
      place.headerStart = NO_OFFSET;
    }
  }
}

void readStoredFields(const uint8_t* fields, MemberHeader& header) {
  header.packedSize = doubleWordAt(fields + FIELD_PACKED_SIZE);
  header.date = wordAt(fields + FIELD_DATE);
  header.time = wordAt(fields + FIELD_TIME);
  header.crc = wordAt(fields + FIELD_CRC);
  header.unpackedSize = header.method == 1 ? header.packedSize : doubleWordAt(fields + FIELD_UNPACKED_SIZE);
}

static Status readHeaderFields() {
  MemberHeader& header = memberHeader;
  if (scanToHeader(header.method) == Status::FAILED) return Status::FAILED;
  if (header.method == END_METHOD || header.method == FOLDER_METHOD) return Status::OK;
  if (takeHeaderBytes(header.name, NAME_FIELD_SIZE) == Status::FAILED) return Status::FAILED;
  uint8_t fields[LONG_FIELDS_SIZE];
  if (takeHeaderBytes(fields, headerFieldsSize(header.method)) == Status::FAILED) return Status::FAILED;
  readStoredFields(fields, header);
  inputStream.memberBudget = header.packedSize;
  return Status::OK;
}

Status readMemberHeader() {
  InputStream& stream = inputStream;
  if constexpr (MEMBER_LOOP_OBSERVED) {
    runState.memberPlace.scanStart = nextInputOffset();
    runState.memberPlace.headerStart = NO_OFFSET;
  }
  stream.smallReads = selectionList.patternCount != 0;
  stream.memberBudget = stream.bufferSize;
  returnWindow();
  stream.descrambleLength = 0;
  stream.descrambleIndex = 0;
  if (readHeaderFields() == Status::FAILED) {
    stream.smallReads = false;
    return Status::FAILED;
  }
  stream.descrambleLength = password.length;
  stream.descrambleIndex = password.length;
  runState.memberPlace.dataStart = nextInputOffset();
  runState.memberPlace.packedSize = memberHeader.packedSize;
  stream.smallReads = false;
  returnWindow();
  return Status::OK;
}

void skipToNextMember() {
  // A packed size that runs past 4 GiB cannot be sought; aim at the end of
  // the file instead, where the next header read finds nothing.
  const MemberPlace& place = runState.memberPlace;
  uint32_t target = place.dataStart + place.packedSize;
  if (target < place.dataStart) target = 0xFFFFFFFFu;
  seekContainer(target);
}
