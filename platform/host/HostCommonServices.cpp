// The DOS services that touch no system call, the same for every host runner.
#include <stdint.h>

#include "dos/DosServices.h"
#include "platform/host/HostImage.h"
#include "platform/host/HostProcess.h"
#include "runbase/Run.h"

namespace {

constexpr uint8_t HOST_DOS_VERSION = 5;
constexpr uint16_t LARGEST_BLOCK_PARAGRAPHS = 0xFE0;
constexpr uint16_t OUTPUT_BLOCK_SEGMENT = 0x1000;

HostProcess process;
uint8_t outputBlock[LARGEST_BLOCK_PARAGRAPHS * 16];

// Whether the last line read ended with a CR: an LF right behind it is the
// rest of that line end (CR LF), and is passed over.
bool lineEndedWithCarriageReturn = false;

}  // namespace

void setHostProcess(const HostProcess& startedAs) { process = startedAs; }

void readAnswerLine(uint8_t* block, bool terminal, ReadInputByte readByte) {
  uint8_t capacity = block[0] == 0 ? 1 : block[0];
  uint8_t count = 0;
  for (;;) {
    uint8_t character = 0;
    int got = readByte(character);
    bool behindCarriageReturn = lineEndedWithCarriageReturn;
    lineEndedWithCarriageReturn = got > 0 && character == '\r';
    if (got <= 0 || character == '\r') break;
    if (character == '\n') {
      if (behindCarriageReturn) continue;
      break;
    }
    if (character == '\b') {
      if (count == 0) continue;
      --count;
      if (!terminal) {
        for (uint8_t erase : {'\b', ' ', '\b'}) dosDisplayCharacter(erase);
      }
      continue;
    }
    if (count + 1 >= capacity) {
      ringBell();
      continue;
    }
    block[2 + count++] = character;
    if (!terminal) dosDisplayCharacter(character);
  }
  block[1] = count;
  block[2 + count] = '\r';
  if (!terminal) dosDisplayCharacter('\r');
}

uint8_t dosMajorVersion() { return HOST_DOS_VERSION; }

void dosDropBlock(const FarByte*, uint16_t) {}

Status dosAllocateMemory(uint16_t paragraphs, uint16_t& segmentOrLargest) {
  if (paragraphs > LARGEST_BLOCK_PARAGRAPHS) {
    segmentOrLargest = LARGEST_BLOCK_PARAGRAPHS;
    return Status::FAILED;
  }
  segmentOrLargest = OUTPUT_BLOCK_SEGMENT;
  return Status::OK;
}

FarByte* dosMemoryBlock(uint16_t) { return outputBlock; }

Status dosResizeProgramBlock(const uint8_t*) { return Status::OK; }

void dosCopyCommandTail(uint8_t* destination) {
  destination[0] = static_cast<uint8_t>(process.commandTail.size());
  for (size_t i = 0; i < process.commandTail.size() && i < 127; ++i)
    destination[1 + i] = static_cast<uint8_t>(process.commandTail[i]);
}

uint8_t dosEnvironmentByte(uint16_t offset) {
  return offset < process.environment.size() ? static_cast<uint8_t>(process.environment[offset]) : 0;
}

uint32_t dosStubImageLength() { return process.stubImageLength; }

// The check word lies in writable data, where the seal step of the build
// writes it behind its marker.
extern "C" {
__attribute__((used)) volatile struct {
  char marker[8];
  uint16_t checkWord;
} meldixImageSeal = {{'M', 'L', 'D', 'X', 'S', 'E', 'A', 'L'}, 0};
}

// The spans hold the sanitizers' redzones too; reading them is the point.
__attribute__((no_sanitize("address"))) uint16_t dosCopyCoveredImage(uint32_t offset, uint8_t* destination,
                                                                     uint16_t capacity) {
  static const std::vector<CoveredSpan> spans = coveredSpans();
  for (const CoveredSpan& span : spans) {
    if (offset >= span.length) {
      offset -= static_cast<uint32_t>(span.length);
      continue;
    }
    size_t count = span.length - offset < capacity ? span.length - offset : capacity;
    for (size_t i = 0; i < count; ++i) destination[i] = span.start[offset + i];
    return static_cast<uint16_t>(count);
  }
  return 0;
}

uint16_t dosStoredCheckWord() { return meldixImageSeal.checkWord; }
