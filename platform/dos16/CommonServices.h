// The services that both DOS programs build alike from the others
// (platform/dos16/CommonServices.cpp, and ExistingEntry.cpp, which the
// in-memory DOS shares): what an output name stands for, and whether an
// output path names the program's own file. For the latter each
// program gives 60h (the fully qualified form of a name: drive, root, no .
// or ..) in its own instructions.
#pragma once

// Fills qualified (128 bytes) and returns true, or false where 60h fails
// (a drive that does not exist).
bool dosQualifyName(const char* name, char* qualified);
