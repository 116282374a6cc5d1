// What a tool that runs the core learns of its member loop, as values: each
// member's header, where it lies, the folder it goes into and how the loop
// left it; the folder records it read; the marks it passed over; how the
// loop ended. The DOS programs have no observer and
// compile every call to it out; on a host the core calls it when one is set.
#pragma once

#include "runbase/RunState.h"

#if defined(MELDIX_DOS16)
constexpr bool MEMBER_LOOP_OBSERVED = false;
#else
constexpr bool MEMBER_LOOP_OBSERVED = true;
#endif

// How the member loop left a member.
enum class MemberVerdict : uint8_t {
  NOT_SELECTED,   // no pattern selects it: passed over by its packed size
  NAME_REFUSED,   // its name, or its folder's, may not become a file: passed over undecoded by its packed size,
                  // one error
  PATH_TOO_LONG,  // in a folder, its path would pass DOS_PATH_LIMIT: passed over undecoded, one error
  CREATE_FAILED,  // in a folder, its file could not be created: passed over undecoded, one error
  KEPT,           // the user keeps the existing file: passed over undecoded by its packed size
  CRC_MATCHES,    // decoded; the next header scan starts where the decoder stopped
  CRC_DIFFERS,    // decoded; passed over by its packed size, one error
  RUN_ENDED,      // the decoder's result ends the run here
};

// Container offsets, as the core reads its own file.
constexpr uint32_t NO_OFFSET = 0xFFFFFFFFu;

struct ObservedMember {
  const MemberHeader* header;
  const MemberPlace* place;  // where its header scan began, its mark and its data
  MemberVerdict verdict;
  uint32_t stopOffset;          // for a decoded member: the first byte its decoder left unread; else NO_OFFSET
  const CurrentFolder* folder;  // the folder the member goes into, as the last folder record named it
  // Behind its announce line the loop said more than the CRC verdict: its
  // decoder's ending (method 7's refusal, or one that ended the run) or
  // " - unable to set file datestamp".
  bool saidMore;
};

struct ObservedEnd {
  bool endMarker;            // else the archive is broken: "=== Invalid archive format!"
  const MemberPlace* place;  // where the last scan began; its mark: the end marker's, the one of a header cut
                             // short, or NO_OFFSET
};

struct MemberObserver {
  void (*member)(const ObservedMember& member);             // once the loop is done with it; RUN_ENDED before the end
  void (*passedMark)(uint32_t markOffset, uint8_t method);  // a mark followed by a method byte above 9
  void (*end)(const ObservedEnd& end);                      // the end marker or a broken archive
  // A whole folder record (archive/FolderRecord.h), read at markOffset: the
  // folder the members behind it go into, whatever its path's verdict, once
  // the loop has made it if it makes it there. The next header scan, and its
  // budget, start behind it. May be left null.
  void (*folderRecord)(uint32_t markOffset, const CurrentFolder& folder);
};

// Set by the tool before it runs the core, cleared after.
extern const MemberObserver* memberObserver;

// Set by the observer's `member` when it has seen enough: the loop looks at
// it once behind each member it reports, and stops the run there, as quietly
// as if the archive ended, with the errors counted so far. The loop clears it
// as it stops.
extern bool memberLoopStopRequested;
