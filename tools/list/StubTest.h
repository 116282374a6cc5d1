// Decoding members with the real core: the whole stub program runs on the
// fake DOS with " /T /Q" (and the password as "/G" word), exactly as a user
// would test a self-extracting file, and its transcript is the verdict.
#pragma once

#include <string>
#include <vector>

#include "tools/common/ArchiveFormat.h"
#include "tools/common/SfxInspect.h"

struct StubTest {
  int exitCode = -1;       // the stub's error count; -1 when it did not finish
  std::string transcript;  // everything it wrote behind its "Testing: " line
};

// Runs the self-extracting file's archive under this build's stub. The
// password goes into the command tail as typed; the stub folds it itself.
StubTest runStubTest(const Bytes& selfExtractingFile, const std::string& password);

// The announce line the stub writes for a member: CR LF, the method's verb,
// "ing > " and the 13-byte name field as the stub shows it.
std::string announceLineFor(uint8_t method, const uint8_t* nameField);

// The method's verb without its leading blanks ("UnCrunch", "un-Pack").
std::string methodVerb(uint8_t method);

struct MemberVerdict {
  bool passed = false;
  std::string text;  // "okay", or what the stub wrote behind the announce line
};

// Decodes one member of a walked file on its own: its header and data as they
// stand in the file, behind this build's stub and before an end marker.
MemberVerdict testMember(const Bytes& file, const MemberEntry& member, const std::string& password);

// The stub's words behind an announce line, as one line: the leading " - "
// dropped, bells dropped, line breaks and zero bytes turned into blanks.
std::string verdictText(const std::string& written);

// Whether the password can reach the stub through a DOS command line: one
// word of printable characters that COMMAND.COM passes on as they are.
// Gives the reason when it cannot.
bool passwordFitsCommandLine(const std::string& password, std::string& reason);
