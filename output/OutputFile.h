// The member's output: nothing (/T), standard output (/P), or a created file
// with the overwrite question, the stored date stamp and the close.
#pragma once

#include "dos/DosTypes.h"

// The command-line work area: selection patterns from its start, then a typed
// output path, then the member name. Without a typed path the name goes to
// DEFAULT_NAME_POSITION, behind the sixteenth pattern slot.
constexpr uint16_t WORK_AREA_SIZE = 252;
constexpr uint16_t DEFAULT_NAME_POSITION = 176;

struct OutputPath {
  char text[WORK_AREA_SIZE];  // shared with the selection patterns
  uint16_t start;             // where the prefix begins
  uint16_t namePosition;      // right behind the prefix; the member name goes here
};

extern OutputPath outputPath;

enum class OutputOpening : uint8_t {
  READY,   // the output is open (or, under /T, nothing is to be opened)
  KEPT,    // the user keeps the existing file: the member is skipped
  UNSAFE,  // the name may not become a file: one that outputNameRefusal
           // (output/OutputName.h) refuses, the running program, or a
           // character device of that name that DOS knows
};

// Prepares the member's output. Ends the run when the file cannot be created.
OutputOpening openOutput();
void stampOutputDate();
void closeOutput();
