/*
 * Constant data that steers the member loop: a member's method number picks its verb and decoder,
 * and the result, or a failure of the loop's own, picks the row that showEnding carries out.
 */
#include "runctl/MethodTable.h"

#include "runbase/Messages.h"

// Verbs shorter than eight characters are padded in front, so that "ing > " joins directly: "
// extract" gives " extracting > ". Case matters, as it alone tells methods 5 to 8 apart.
const MethodEntry METHOD_TABLE[MAX_METHOD + 1] = {
    {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, decodeStored},
    {{' ', 'e', 'x', 't', 'r', 'a', 'c', 't'}, decodeStored},
    {{' ', 'E', 'x', 't', 'r', 'a', 'c', 't'}, decodeStored},
    {{' ', 'u', 'n', '-', 'P', 'a', 'c', 'k'}, decodePacked},
    {{'u', 'n', 'S', 'q', 'u', 'e', 'e', 'z'}, decodeSqueezed},
    {{'u', 'n', 'c', 'r', 'u', 'n', 'c', 'h'}, decodeFixedCrunched},
    {{'u', 'n', 'C', 'r', 'u', 'n', 'c', 'h'}, decodeFixedCrunchedRuns},
    {{'U', 'n', 'c', 'r', 'u', 'n', 'c', 'h'}, refuseFormat7},
    {{'U', 'n', 'C', 'r', 'u', 'n', 'c', 'h'}, decodeCrunched},
    {{'U', 'n', 'S', 'q', 'u', 'a', 's', 'h'}, decodeSquashed},
};

constexpr uint8_t FATAL = ENDING_COUNTS | ENDING_ENDS_RUN;

// The columns must stay in step. showEnding tests the place letter before it prints, so the null
// messages of the write failures are never used, and DONE never gets there. INVALID_CODES has
// steps 1 + 4 + 8 = 13: bell, message, one error, end of run.
const MemberEndings MEMBER_ENDINGS = {
    {
        nullptr,                 // DONE: the member is judged by its CRC
        MSG_FORMAT_7,            // FORMAT_7
        MSG_INVALID_TREE_COUNT,  // BAD_TREE_COUNT
        MSG_STACK_OVERFLOW,      // STACK_OVERFLOW
        MSG_INVALID_CODES,       // INVALID_CODES
        nullptr,                 // WRITE_FAILED_1
        nullptr,                 // WRITE_FAILED_3
        nullptr,                 // WRITE_FAILED_4
        MSG_CRC_MISMATCH,        // ENDING_CRC_DIFFERS
        MSG_UNSAFE_NAME,         // ENDING_UNSAFE_NAME
        MSG_PATH_TOO_LONG,       // ENDING_PATH_TOO_LONG
        MSG_CREATE_FAILED,       // ENDING_CREATE_FAILED
    },
    {0, 0, ENDING_BELL_AFTER | FATAL, FATAL, ENDING_BELL_FIRST | FATAL, 0, 0, 0, ENDING_BELL_FIRST | ENDING_COUNTS,
     ENDING_BELL_AFTER | ENDING_COUNTS, ENDING_BELL_AFTER | ENDING_COUNTS, ENDING_BELL_AFTER | ENDING_COUNTS},
    {0, 0, 0, 0, 0, '1', '3', '4', 0, 0, 0, 0},
};
// Keeps the loop's own rows directly behind the last decoder result; a result added at the end
// stops the build here, one inserted earlier does not.
static_assert(endingOf(DecodeResult::WRITE_FAILED_4) + 1 == ENDING_CRC_DIFFERS);
