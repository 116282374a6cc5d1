// Run control: the process from its first instruction to its exit: start-up
// in its fixed order and the member loop that drives the archive reader, the
// decoders and the output for every member.
#pragma once

// Start-up and the member loop; ends the process and never returns.
[[noreturn]] void meldixMain();
