// What every host tool shares on its command line: the version text, and
// the two ways of giving up (2 for a usage error, 1 for a failure), both
// reported on standard error under the tool's own name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/stubs/StubImage.h"

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, as
// build/meldix does (platform/host/StandardDescriptors.h), so that no file
// the tool opens later becomes its standard input, output or error (a report
// or a progress line would land in it). Called first in every main; without
// /dev/null the tool exits with 1.
void openStandardDescriptors();

// The length of the valid UTF-8 sequence at text[at] (1 for ASCII) and its
// code point; 0 when none starts there (a stray byte, an overlong form, a
// surrogate, past U+10FFFF, or cut short).
size_t utf8SequenceAt(const std::string& text, size_t at, uint32_t& codePoint);

// Whether the code point controls rather than shows: C0, DEL, the C1
// controls U+0080 to U+009F, and the bidirectional controls (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), which reorder what follows on
// the screen.
bool isControlCharacter(uint32_t codePoint);

// Text as a tool shows it on a terminal: control characters and bytes that
// are no part of valid UTF-8 as \xNN (each byte of the sequence), everything
// else as it is; so a host file name can neither send the terminal a
// command, nor start a line of its own, nor show itself reordered. Every
// message on standard error goes through it, and every host path a report
// prints.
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
