// What both DOS programs share of the question whether an output path names
// the program's own file: each program gives 60h (the fully qualified form
// of a name: drive, root, no . or ..) in its own instructions; the
// comparison of the names (platform/dos16/QualifiedNames.cpp) is one.
#pragma once

// Fills qualified (128 bytes) and returns true, or false where 60h fails
// (a drive that does not exist).
bool dosQualifyName(const char* name, char* qualified);
