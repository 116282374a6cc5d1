// One decoder per compression method, and what every decoder may and must do.
//
// The member loop (runctl/RunControl.cpp) calls the decoder of the member's
// method once the member's output is open (output/OutputFile.h). A decoder
// takes no arguments, prints nothing and ends nothing: it returns a
// DecodeResult, and the member loop turns every result but DONE into its
// message, bell, count and end of run from one table (runctl/MethodTable.cpp).
// After DONE and FORMAT_7 the member loop flushes the output buffer, stamps
// and closes the output and judges the member by its CRC-16 alone, whatever
// the decoder met.
//
// Input. A decoder pulls the member's packed bytes with nextInputByte (or a
// block with takeFromWindow), which fail once the member's byte budget is
// used up: that is the normal end of a member, and data that end early end
// it the same way (the CRC then reports the shortfall). A decoder never seeks.
//
// Output. A decoder stores into the output buffer (output/OutputBuffer.h),
// at `count`, itself or through putOutputByte or putExpandedByte, and calls
// flushOutput whenever the buffer is full and another byte comes (the
// squeezed decoder: as soon as it is full). It returns with the bytes not yet
// flushed still in the buffer.
//
// The results other than DONE, and what the member loop makes of them, each
// text behind the member's announce line:
//
// | result          | method | text                                       | then                               |
// |-----------------|--------|--------------------------------------------|------------------------------------|
// | BAD_TREE_COUNT  | 4      | " - invalid decode tree count"             | bell, one error, end of run        |
// | STACK_OVERFLOW  | 5, 6   | CR LF "Abort: Stack overflow"              | no bell, one error, end of run     |
// | FORMAT_7        | 7      | CR LF "archive format 7 not yet supported" | the member is judged as empty      |
// | INVALID_CODES   | 8, 9   | " - ERROR: invalid file codes"             | bell first, one error, end of run  |
// | WRITE_FAILED_1  | 1, 2   | the write-error message, place letter 1    | the write-error exit               |
// | WRITE_FAILED_3  | 3      | the write-error message, place letter 3    | the write-error exit               |
// | WRITE_FAILED_4  | 4      | the write-error message, place letter 4    | the write-error exit               |
//
// Nothing else: no decoder has a result for the normal end of its data, for
// data cut short, or for a broken tree or code it can decode past (the CRC
// reports those).
//
// A failed read or write ends the run where it happens (runbase/Run.h): the
// message is out, every later read fails and every later flush fails with
// its bytes dropped, so the decoder runs dry at once; the member loop then
// looks at neither its result nor its member again.
//
// A failed write. flushOutput ends the run itself, with the place letter F,
// for a write that is short or refused, to a file or under /P, unless under
// /P standard output is a character device. There a short write counts as
// complete (cooked console output stops at ^Z), and a refused one makes
// flushOutput return FAILED, the buffer's bytes dropped and left out of the
// CRC. A decoder whose flush fails then:
//
// | method | on a failed flush                                                          |
// |--------|----------------------------------------------------------------------------|
// | 1, 2   | returns WRITE_FAILED_1                                                     |
// | 3      | returns WRITE_FAILED_3                                                     |
// | 4      | returns WRITE_FAILED_4                                                     |
// | 5, 6   | goes on with the next byte; the byte, or the rest of the run, it was       |
// |        | storing is lost, and the member is judged by its CRC                       |
// | 8, 9   | stops and returns DONE; the rest of the string it was storing is lost, and |
// |        | the member is judged by its CRC                                            |
// | 7      | stores nothing, so no flush of its own                                     |
//
// So the place letters of the write-error message " - error writing file, or
// disk full (x)." say: F, the output buffer's flush lost data to a short or
// refused write; 1, 3 or 4, the console refused a write while a stored,
// packed or squeezed member was typed.
#pragma once

#include "dos/DosTypes.h"

constexpr uint8_t REPEAT_MARK = 0x90;

// How a decoder left its member; the order is that of the member loop's
// table of endings (runctl/MethodTable.h).
enum class [[nodiscard]] DecodeResult : uint8_t{
    DONE, FORMAT_7, BAD_TREE_COUNT, STACK_OVERFLOW, INVALID_CODES, WRITE_FAILED_1, WRITE_FAILED_3, WRITE_FAILED_4,
};
constexpr uint8_t DECODE_RESULT_COUNT = 8;

DecodeResult decodeStored();             // methods 1 and 2
DecodeResult decodePacked();             // method 3
DecodeResult decodeSqueezed();           // method 4
DecodeResult decodeFixedCrunched();      // method 5: the LZW stage's output as it is
DecodeResult decodeFixedCrunchedRuns();  // method 6: through the repeat expansion
DecodeResult refuseFormat7();            // method 7
DecodeResult decodeCrunched();           // method 8
DecodeResult decodeSquashed();           // method 9
