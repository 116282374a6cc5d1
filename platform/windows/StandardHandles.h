// The standard handles for a Windows program, as StandardDescriptors.h makes
// sure of descriptors 0 to 2 on Linux: a program started without one (from a
// program that gave it none) gets NUL in its place, so that nothing it opens
// later is taken for its standard input, output or error.
#pragma once

// False when NUL cannot be opened in a missing one's place.
bool openMissingStandardHandles();
