// What every host tool shares on its command line: the version text, and
// the two ways of giving up (2 for a usage error, 1 for a failure), both
// reported on standard error under the tool's own name.
#pragma once

#include <string>

#include "platform/stubs/StubImage.h"

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, as
// build/meldix does (platform/host/StandardDescriptors.h), so that no file
// the tool opens later becomes its standard input, output or error (a report
// or a progress line would land in it). Called first in every main; without
// /dev/null the tool exits with 1.
void openStandardDescriptors();

// Text as a tool shows it on a terminal: control characters (C0, DEL and the
// C1 controls U+0080 to U+009F) and bytes that are no part of valid UTF-8 as
// \xNN, everything else as it is; so a host file name can neither send the
// terminal a command nor start a line of its own. Every message on standard
// error goes through it, and every host path a report prints.
std::string shownText(const std::string& text);

// The tool's name as its messages begin, set once at the start of main.
void setToolName(const char* name);
const std::string& toolName();

// "NAME (MELDIX) VERSION" and the stubs it carries, on standard output.
void printVersion();

// The processor that --cpu names; a usage error for any other word.
StubCpu parseCpuOption(const char* word);

// For the tools that write self-extracting files: the stub for the processor,
// or a failure naming the reason when this build has none for it (naming the
// --cpu that it has) or carries the placeholder stub instead of the DOS
// program, since a file made from it extracts nothing on DOS. The environment
// variable MELDIX_ALLOW_PLACEHOLDER_STUB=1 lets the test suite of such a build
// make files for the host build all the same.
const EmbeddedStub& requireDosStub(StubCpu cpu);

[[noreturn]] void failUsage(const std::string& message);

// The usage error for what getopt_long returned with a leading ':' in its
// option string: ':' for a missing argument, anything else for an unknown
// option. optionCharacter is getopt's optopt (0 for a long option), word the
// command-line word it stopped at.
[[noreturn]] void failOption(int getoptResult, int optionCharacter, const char* word);
[[noreturn]] void failTool(const std::string& message);

// A note on standard error that does not stop the tool.
void warnTool(const std::string& message);
