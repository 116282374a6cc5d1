// One decoder per compression method, and what every decoder may and must do.
//
// The member loop (runctl/RunControl.cpp) calls the decoder of the member's
// method once the member's output is open (output/OutputFile.h). A decoder
// takes no arguments and returns nothing. When it returns, the member loop
// flushes the output buffer, stamps and closes the output and judges the
// member by its CRC-16 alone, whatever the decoder met; a decoder that must
// not let the member be judged ends the run instead.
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
// What a decoder prints, each text behind the member's announce line, and
// what follows:
//
// | method | text                                      | then                                        |
// |--------|-------------------------------------------|---------------------------------------------|
// | 4      | " - invalid decode tree count"            | failRun: bell, one error, exit              |
// | 5, 6   | CR LF "Abort: Stack overflow"             | no bell, one error, endRun                  |
// | 7      | CR LF "archive format 7 not yet supported"| returns: the member is an empty output      |
// | 8, 9   | " - ERROR: invalid file codes"            | bell first, one error, endRun               |
// | 1 to 4 | the write-error message (below)           | the write-error exit                        |
//
// Nothing else: no decoder prints for the normal end of its data, for data
// cut short, or for a broken tree or code it can decode past (the CRC
// reports those).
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
// | 1, 2   | the write-error exit with the place letter 1                               |
// | 3      | the write-error exit with the place letter 3                               |
// | 4      | the write-error exit with the place letter 4                               |
// | 5, 6   | goes on with the next byte; the byte, or the rest of the run, it was       |
// |        | storing is lost, and the member is judged by its CRC                       |
// | 8, 9   | stops and returns; the rest of the string it was storing is lost, and the  |
// |        | member is judged by its CRC                                                |
// | 7      | stores nothing, so no flush of its own                                     |
//
// So the place letters of the write-error message " - error writing file, or
// disk full (x)." say: F, the output buffer's flush lost data to a short or
// refused write; 1, 3 or 4, the console refused a write while a stored,
// packed or squeezed member was typed.
#pragma once

#include "dos/DosTypes.h"

constexpr uint8_t REPEAT_MARK = 0x90;

void decodeStored();         // methods 1 and 2
void decodePacked();         // method 3
void decodeSqueezed();       // method 4
void decodeFixedCrunched();  // methods 5 and 6
void refuseFormat7();        // method 7
void decodeCrunched();       // method 8
void decodeSquashed();       // method 9
