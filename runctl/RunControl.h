// Run control: the process from its first instruction to its exit: start-up
// in its fixed order and the member loop that drives the archive reader, the
// decoders and the output for every member.
#pragma once

#include "dos/DosTypes.h"

// Start-up and the member loop; ends the process and never returns.
[[noreturn]] void meldixMain();

// The end of a failed damage self-test: "Unpacker has been corrupted!" with
// the computed check value, the bell, exit code 1. Nothing may have been
// written before it.
[[noreturn]] void failSelfTest(uint16_t computed);
