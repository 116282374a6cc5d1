/*
 * Feeds the archive's bytes to its readers in two stages: container reads fill inputBuffer, and
 * refillWindow lends a stretch of it as the window, cut to memberBudget. A byte counts as buffered
 * or as window, not both, so nextInputOffset can subtract the two.
 */
#include "archive/InputStream.h"

#include "dos/DosServices.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"

DOS_LAST_IN_SEGMENT uint8_t inputBuffer[MAX_INPUT_BUFFER_SIZE];

// The index moves before use: readMemberHeader sets it to the password's length, so with length 3
// the member's bytes take characters 0, 1, 2, 0.
uint8_t descrambleByte(uint8_t byte) {
  InputStream& stream = inputStream;
  uint8_t index = static_cast<uint8_t>(stream.descrambleIndex + 1);
  if (index >= stream.descrambleLength) index = 0;
  stream.descrambleIndex = index;
  return static_cast<uint8_t>(byte ^ password.text[index]);
}

// Hands out up to count buffered bytes, reading the container first when
// nothing is buffered. Fails at the end of the container, and where a read
// fails, which ends the run.
static Status takeFromBuffer(uint16_t count, const uint8_t*& start, uint16_t& taken) {
  InputStream& stream = inputStream;
  if (stream.bufferedCount == 0) {
    uint16_t size = stream.bufferSize;
    if (stream.smallReads) size = HEADER_READ_SIZE;
    uint16_t bytesRead = 0;
    uint32_t position = 0;
    // The position is asked for after the read, so it lies behind the buffered bytes, as
    // nextInputOffset needs.
    if (dosReadFile(stream.containerHandle, inputBuffer, size, bytesRead) == Status::FAILED ||
        dosMoveFilePointer(stream.containerHandle, 0, SeekOrigin::CURRENT, position) == Status::FAILED) {
      failRunWithPath(MSG_READ_ERROR);
      return Status::FAILED;
    }
    stream.bufferedCount = bytesRead;
    stream.bufferedNext = inputBuffer;
    stream.containerPosition = position;
    if (bytesRead == 0) return Status::FAILED;
  }
  taken = count < stream.bufferedCount ? count : stream.bufferedCount;
  start = stream.bufferedNext;
  stream.bufferedNext += taken;
  stream.bufferedCount -= taken;
  return Status::OK;
}

Status refillWindow() {
  InputStream& stream = inputStream;
  uint16_t count = stream.bufferSize;
  if (stream.memberBudget != 0) {
    if (stream.memberBudget < count) {
      count = static_cast<uint16_t>(stream.memberBudget);
    }
    const uint8_t* start = nullptr;
    uint16_t taken = 0;
    if (takeFromBuffer(count, start, taken) == Status::OK) {
      stream.windowNext = start;
      stream.windowCount = taken;
      // Charged when drawn and not refunded by returnWindow, so readMemberHeader can set the
      // member's budget before it returns the header's window.
      stream.memberBudget -= taken;
      return Status::OK;
    }
  }
  stream.windowCount = 0;
  return Status::FAILED;
}

void returnWindow() {
  InputStream& stream = inputStream;
  stream.bufferedCount += stream.windowCount;
  stream.bufferedNext -= stream.windowCount;
  stream.windowCount = 0;
}

void discardInput() {
  inputStream.bufferedCount = 0;
  inputStream.windowCount = 0;
}

uint32_t nextInputOffset() {
  // With the container at 1000, 300 bytes buffered and 50 in the window, the next byte is at 650.
  return inputStream.containerPosition - inputStream.bufferedCount - inputStream.windowCount;
}
