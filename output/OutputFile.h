// The member's output: nothing (/T), standard output (/P), or a created file
// with the overwrite question, the stored date stamp and the close.
#pragma once

#include "dos/DosTypes.h"
#include "runbase/RunState.h"

// OutputPath, the typed output path and the member name behind it:
// runbase/RunState.h. Without a typed path the name stands alone.
inline constexpr OutputPath& outputPath = runState.outputPath;

enum class OutputOpening : uint8_t {
  READY,   // the output is open (or, under /T, nothing is to be opened)
  KEPT,    // the user keeps the existing file: the member is skipped
  UNSAFE,  // the name may not become a file: one that outputNameRefusal
           // (output/OutputName.h) refuses, the running program, or a
           // character device of that name that DOS knows
  FAILED,  // the file cannot be created: the run has ended
};

// Prepares the member's output. Ends the run when the file cannot be created.
OutputOpening openOutput();
// Fails where DOS cannot set the date, which it has said behind the
// announce line; the member is completed all the same.
Status stampOutputDate();
void closeOutput();
