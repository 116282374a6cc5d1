// The buffered input stream: the only way the archive is read once it has
// been located. Windows never reach past the current member's packed data
// (or past the budget of a header scan); password descrambling happens here.
#pragma once

#include "dos/DosTypes.h"
#include "runbase/RunState.h"

constexpr uint16_t MAX_INPUT_BUFFER_SIZE = 16384;
constexpr uint16_t MIN_INPUT_BUFFER_SIZE = 1024;
constexpr uint16_t INPUT_BUFFER_STEP = 1024;
constexpr uint16_t HEADER_READ_SIZE = 64;

// InputStream and Password: runbase/RunState.h.
inline constexpr InputStream& inputStream = runState.input;
inline constexpr Password& password = runState.password;
extern uint8_t inputBuffer[MAX_INPUT_BUFFER_SIZE];

// Draws the next window; fails at the end of the member's data, of the header
// budget, or of the container.
Status refillWindow();
uint8_t descrambleByte(uint8_t byte);

// The next byte of the member's data (or of a header scan). On failure the
// byte is 0; failure is not sticky, every later call tries again.
inline Status nextInputByte(uint8_t& byte) {
  InputStream& stream = inputStream;
  if (stream.windowCount == 0 && refillWindow() == Status::FAILED) {
    byte = 0;
    return Status::FAILED;
  }
  --stream.windowCount;
  byte = *stream.windowNext++;
  if (stream.descrambleLength != 0) byte = descrambleByte(byte);
  return Status::OK;
}

// Copies count bytes straight out of the window; only without a password and
// only when the window holds that many. Otherwise copies nothing and fails.
inline Status takeFromWindow(uint8_t* destination, uint16_t count) {
  InputStream& stream = inputStream;
  if (password.length != 0 || stream.windowCount < count) return Status::FAILED;
  for (uint16_t i = 0; i < count; ++i) destination[i] = stream.windowNext[i];
  stream.windowNext += count;
  stream.windowCount -= count;
  return Status::OK;
}

// Gives the window's unconsumed bytes back to the buffered bytes.
void returnWindow();

// Drops everything buffered; the next read starts at the container's position.
void discardInput();

// The container offset of the next unconsumed byte.
uint32_t nextInputOffset();
