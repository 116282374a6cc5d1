// Run control: the process from its first instruction to its exit: start-up
// in its fixed order and the member loop that drives the archive reader, the
// decoders and the output for every member.
#pragma once

#include "dos/DosTypes.h"

// The announce line of a member: CR LF, the method's 8-character verb,
// "ing > ", the 13-byte name field (the name up to its first zero byte as
// the line shows it, then zero bytes) and MESSAGE_END. All of it but
// MESSAGE_END is written, the zero bytes too, so that what follows on the
// line begins 27 bytes behind the CR LF.
// The member loop builds it in three steps: the fixed parts once (its own
// line holds them from the start; copyAnnounceLineTemplate writes them),
// the name for every member, with the name as a file name (up to its first
// zero byte, then zero bytes) into fileName, and the verb of the method
// (0 to 9) for a member it announces. A member in a folder has the folder
// part of its output path (output/OutputFile.h) written in front of its name
// field, at ANNOUNCE_NAME_OFFSET; what follows on the line then begins that
// much further on.
constexpr uint8_t ANNOUNCE_LINE_SIZE = 30;
constexpr uint8_t ANNOUNCE_NAME_OFFSET = 16;
void copyAnnounceLineTemplate(char* line);
void fillAnnounceName(char* line, const uint8_t* nameField, char* fileName);
void fillAnnounceVerb(char* line, uint8_t method);

// Start-up and the member loop; returns the exit code, the error count, at
// the end of the run.
uint8_t meldixMain();

// The end of a failed damage self-test: "Unpacker has been corrupted!" with
// the computed check value and the bell; returns the exit code, 1. Nothing
// may have been written before it.
uint8_t failSelfTest(uint16_t computed);
