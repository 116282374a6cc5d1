// The verb and decoder of each compression method 1 to 9, and what the
// member loop does with each result a decoder returns.
#pragma once

#include "archive/MemberHeader.h"
#include "decode/Decoders.h"
#include "dos/DosTypes.h"

constexpr uint8_t VERB_SIZE = 8;

struct MethodEntry {
  char verb[VERB_SIZE];       // no terminator; the announce line continues with "ing > "
  DecodeResult (*decoder)();  // decode/Decoders.h: what a decoder may do
};

extern const MethodEntry METHOD_TABLE[MAX_METHOD + 1];  // entry 0 unused: the end marker has none

// What the member loop shows behind a member's announce line when it does
// not go plainly: each result of a decoder but DONE, then the loop's own.
// The rows of MEMBER_ENDINGS, in this order.
constexpr uint8_t ENDING_CRC_DIFFERS = DECODE_RESULT_COUNT;
constexpr uint8_t ENDING_UNSAFE_NAME = DECODE_RESULT_COUNT + 1;
constexpr uint8_t ENDING_PATH_TOO_LONG = DECODE_RESULT_COUNT + 2;
constexpr uint8_t ENDING_CREATE_FAILED = DECODE_RESULT_COUNT + 3;  // in a folder: the run goes on
constexpr uint8_t MEMBER_ENDING_COUNT = DECODE_RESULT_COUNT + 4;

constexpr uint8_t endingOf(DecodeResult result) { return static_cast<uint8_t>(result); }

// The steps of an ending, in the order the member loop takes them: a bell,
// the message, a bell, one error, the end of the run. An ending that does
// not end the run lets the member be judged (FORMAT_7) or passed over.
constexpr uint8_t ENDING_BELL_FIRST = 1;
constexpr uint8_t ENDING_BELL_AFTER = 2;
constexpr uint8_t ENDING_COUNTS = 4;
constexpr uint8_t ENDING_ENDS_RUN = 8;

// One table, a column per field, indexed by the ending. A row with a place
// letter is the write-error exit with that letter, whose message and steps
// are its own (runbase/Run.h: failWrite).
struct MemberEndings {
  const char* message[MEMBER_ENDING_COUNT];
  uint8_t steps[MEMBER_ENDING_COUNT];
  char placeLetter[MEMBER_ENDING_COUNT];
};

extern const MemberEndings MEMBER_ENDINGS;
