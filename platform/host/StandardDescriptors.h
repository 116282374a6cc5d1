// Descriptors 0, 1 and 2 for a host program: DOS starts every program with
// handles 0 to 2 open, and build/meldix and the tools make sure of the same.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that this process got
// closed, before anything else is opened, so that nothing takes its number:
// the program's own file as standard input would answer the overwrite
// question from the archive, an extracted file or a tool's output as
// standard output or error would receive the messages. False when /dev/null
// cannot be opened in its place.
bool openClosedStandardDescriptors();
