// Decoding members with the real core: the whole stub program runs on the
// in-memory DOS with " /T /Q" (and the password as "/G" word), exactly as a user
// would test a self-extracting file, and its member loop tells each member's
// verdict as a value (runbase/MemberObserver.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/memory/MemoryDos.h"
#include "runbase/MemberObserver.h"
#include "runbase/Run.h"
#include "tools/common/ArchiveFormat.h"
#include "tools/common/SfxInspect.h"

// A member as the stub's member loop reported it.
struct StubTestMember {
  MemberHeader header;  // as the stub read it
  MemberVerdict verdict;
  bool saidMore;  // it said more than the CRC verdict behind the member's announce line
};

struct StubTest {
  int exitCode = -1;                    // the stub's error count; -1 when it did not finish
  std::string transcript;               // everything it wrote behind its "Testing: " line
  std::vector<StubTestMember> members;  // every member its loop reported, in order
  bool endMarker = false;               // its loop ended at the end marker
};

// Runs the self-extracting file's archive as its stub would, behind the load
// image its MZ header declares (the core is the same in every stub). The
// password goes into the command tail as typed; the stub folds it itself.
StubTest runStubTest(const Bytes& selfExtractingFile, const std::string& typedPassword);
// The same for a file read in place, piece by piece, as the stub reads it.
StubTest runStubTest(const MemoryDosServedFile& selfExtractingFile, const std::string& typedPassword);

// The announce line the stub writes for a member: CR LF, the method's verb,
// "ing > " and the 13-byte name field as the stub shows it.
std::string announceLineFor(uint8_t method, const uint8_t* nameField);

// The method's verb without its leading blanks ("UnCrunch", "un-Pack").
std::string methodVerb(uint8_t method);

// Decodes one member of a file on its own with /T: its header and data as
// they stand in the file, behind this build's first stub. The member loop
// gives the member's verdict and where its decoder stopped as values, and is
// stopped behind it. `reading`, when given, learns the file offset up to
// which the core has read the member, as it reads.
using ReadingProgress = std::function<void(uint64_t fileOffset)>;
MemberDecoding decodeMember(ByteView file, const MemberEntry& member, const std::string& typedPassword,
                            const ReadingProgress& reading = ReadingProgress());

// The same member extracted as the stub extracts it to a file, which goes to
// sink (created, written, stamped, closed); judged as decodeMember judges it.
// A name the stub refuses is the caller's to keep from it.
MemberDecoding extractMember(ByteView file, const MemberEntry& member, const std::string& typedPassword,
                             MemoryDosFileSink& sink);

// What a tool does with the members while the walk runs the core's loop as
// the stub extracts, so that each member is decoded once: `opening` is asked,
// when the loop creates the member's file, where its data go (nullptr: they
// are dropped), and `finished` is given each member as soon as the loop is
// done with it, in walk order (a member at which the run ends, once the run
// has ended), with its decoding whenever the loop decoded it. A sink's
// writes always count as taken in full: a write the tool fails is the tool's
// to report, and the walk goes on as the stub's would. No hook may run the
// core itself. `folder` is given each folder record as the loop reads it;
// `reading` learns, as the core reads, the file offset it has read to.
struct WalkHooks {
  std::function<void(const FolderEntry& record)> folder;  // each folder record, as the loop reads it
  std::function<MemoryDosFileSink*(const MemberEntry& member)> opening;
  std::function<void(const MemberEntry& member, MemberVerdict verdict)> finished;
  ReadingProgress reading;
};

// The archive walked as the stub extracts it, decoding members with the real
// core wherever the next header's position depends on it, or every member
// with decodeEvery. A file made from one of this build's stubs has its
// self-name field read, so that a member of that name is refused as the stub
// refuses it; a bare archive has none.
ArchiveWalk walkAsTheStub(ByteView file, uint64_t archiveOffset, const std::string& typedPassword, bool decodeEvery,
                          const WalkHooks& hooks = WalkHooks());

// The members as the stub finds them when it selects none: every header read
// and every member passed over by its packed size, none decoded. For a file
// without members hidden inside others' data these are the members the stub
// extracts, found at the cost of their headers alone; nothing else is known
// of them (no decoding, and only the findings of such a walk).
ArchiveWalk headersAsTheStub(ByteView file, uint64_t archiveOffset);

// What keeps a walk from being that of a file as a packer writes it: damage
// (a hidden member among it), no end marker, or another number of members
// than were written. Empty when there is nothing.
std::string plainWalkProblem(const ArchiveWalk& walk, size_t writtenMembers);

// A core message as the stub writes it (without its end byte).
std::string messageText(const char* message);

// The stub's words behind an announce line, as one line: the leading " - "
// dropped, bells dropped, line breaks and zero bytes turned into blanks.
std::string verdictText(const std::string& written);

// Whether the password can reach the stub through a DOS command line: one
// word of printable characters that COMMAND.COM passes on as they are.
// Gives the reason when it cannot.
bool passwordFitsCommandLine(const std::string& typedPassword, std::string& reason);
