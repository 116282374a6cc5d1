// The member's output: nothing (/T), standard output (/P), or a created file
// with the overwrite question, the stored date stamp and the close.
#pragma once

#include "dos/DosTypes.h"
#include "runbase/RunState.h"

// OutputPath, the typed output path and the member name behind it:
// runbase/RunState.h. Without a typed path the name stands alone. Behind
// the typed path stands the current folder's path and a backslash, unless
// the folder is the top (archive/FolderRecord.h), then the member name.
inline constexpr OutputPath& outputPath = runState.outputPath;

// The bytes of the folder part behind the typed path: 0 for the top.
uint8_t folderPartLength();

// Puts the folder a record has just named into the output path. When every
// member is extracted (no filespecs, neither /T nor /P) it makes the folder
// at once, so that a folder without members is made as well; otherwise the
// first member that is extracted into it makes it.
void enterFolderOutput();

enum class OutputOpening : uint8_t {
  READY,          // the output is open (or, under /T, nothing is to be opened)
  KEPT,           // the user keeps the existing file: the member is skipped
  UNSAFE,         // the name may not become a file: one that outputNameRefusal
                  // (output/OutputName.h) refuses, the running program, or a
                  // character device of that name that DOS knows; or the folder's
                  // path may not become folders (output/FolderName.h)
  PATH_TOO_LONG,  // in a folder: the typed path, the folder and the name pass DOS_PATH_LIMIT
  CREATE_FAILED,  // in a folder: the file could not be created (a file in a folder's place)
  FAILED,         // a file of the top cannot be created: the run has ended
};

// Prepares the member's output. Ends the run when a file of the top cannot
// be created.
OutputOpening openOutput();
// Fails where DOS cannot set the date, which it has said behind the
// announce line; the member is completed all the same.
Status stampOutputDate();
void closeOutput();
