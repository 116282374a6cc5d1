#include "runctl/RunControl.h"

#include "archive/FolderRecord.h"
#include "archive/InputStream.h"
#include "archive/MemberHeader.h"
#include "archive/Selection.h"
#include "dos/DosServices.h"
#include "output/OutputBuffer.h"
#include "output/OutputFile.h"
#include "output/OutputName.h"
#include "runbase/MemberObserver.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"
#include "runctl/CommandLine.h"
#include "runctl/MemoryPlan.h"
#include "runctl/MethodTable.h"

// The announce line as fillAnnounceLine finds it: CR LF, blanks for the
// verb, "ing > ", zero bytes for the name, MESSAGE_END.
static char announceLine[ANNOUNCE_LINE_SIZE] = {
    '\r', '\n', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'i', 'n', 'g', ' ', '>',
    ' ',  0,    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   static_cast<char>(MESSAGE_END)};

// Written out where it is used, so that the DOS image carries it only once,
// inside selfTest; failSelfTest is the host build's way in.
[[gnu::always_inline]] static inline void failWithCheckValue(uint16_t computed) {
  static const char HEX_DIGITS[] = "0123456789ABCDEF";
  char* digits = corruptedMessage + MSG_CORRUPTED_DIGITS;
  for (uint8_t i = 0; i < 4; ++i) digits[i] = HEX_DIGITS[(computed >> (12 - 4 * i)) & 0xF];
  failRun(corruptedMessage);
}

// Damage self-test over the covered image, before anything is written. The
// input buffer is free at this point and serves as scratch space; only its
// smallest size is sure to lie inside the memory DOS gave the program.
// Fails where the image is damaged, which ends the run.
static Status selfTest() {
  uint16_t crc = 0;
  uint32_t offset = 0;
  for (;;) {
    uint16_t copied = dosCopyCoveredImage(offset, inputBuffer, MIN_INPUT_BUFFER_SIZE);
    if (copied == 0) break;
    crc = updateCrc16(crc, inputBuffer, copied);
    offset += copied;
  }
  if (crc == dosStoredCheckWord()) return Status::OK;
  failWithCheckValue(crc);
  return Status::FAILED;
}

uint8_t failSelfTest(uint16_t computed) {
  failWithCheckValue(computed);
  return runResult.errorCount;
}

// DOS 2 leaves the program to find itself by its distributed name, in the
// current folder: the field up to its zero byte.
static void readSelfPathFromField() {
  for (uint16_t length = 0; length < SELF_NAME_FIELD_SIZE; ++length) {
    char character = selfNameField[length];
    selfPath[length] = character;
    if (character == 0) return;
  }
  selfPath[SELF_NAME_FIELD_SIZE] = 0;
}

// From DOS 3.0 on the environment block ends with the running program's
// path: behind the strings, the empty string and one word. A path longer
// than any DOS makes ends the run as an open that fails, naming as much of
// it as fits: opening a part of it could open another file.
static void readSelfPathFromEnvironment() {
  uint16_t offset = 0;
  while (dosEnvironmentByte(offset) != 0 || dosEnvironmentByte(static_cast<uint16_t>(offset + 1)) != 0) ++offset;
  offset = static_cast<uint16_t>(offset + 4);
  for (uint16_t length = 0;; ++length) {
    char character = static_cast<char>(dosEnvironmentByte(static_cast<uint16_t>(offset + length)));
    if (length == SELF_PATH_CAPACITY - 1 && character != 0) {
      selfPath[length] = 0;
      failRunWithPath(MSG_UNABLE_TO_OPEN);
      return;
    }
    selfPath[length] = character;
    if (character == 0) return;
  }
}

// Fails where the program cannot open itself, which ends the run.
static Status openContainer() {
  uint8_t access = dosMajorVersionNumber >= 3 ? (ACCESS_READ | SHARE_DENY_NONE) : ACCESS_READ;
  uint16_t handle = 0;
  if (dosOpenFile(selfPath, access, handle) == Status::FAILED) {
    failRunWithPath(MSG_UNABLE_TO_OPEN);
    return Status::FAILED;
  }
  inputStream.containerHandle = handle;
  printMessage(runOptions.testOnly ? MSG_TESTING : MSG_ARCHIVE);
  printSelfPath();
  return Status::OK;
}

static void closeContainer() {
  if (inputStream.containerHandle > 1) dosCloseFile(inputStream.containerHandle);
  inputStream.containerHandle = 0;
}

constexpr uint8_t ANNOUNCE_VERB = 2;
static_assert(ANNOUNCE_NAME_OFFSET + NAME_FIELD_SIZE + 1 == ANNOUNCE_LINE_SIZE);

void copyAnnounceLineTemplate(char* line) {
  for (uint8_t i = 0; i < ANNOUNCE_LINE_SIZE; ++i) line[i] = announceLine[i];
}

void fillAnnounceName(char* line, const uint8_t* nameField, char* fileName) {
  char* field = line + ANNOUNCE_NAME_OFFSET;
  bool ended = false;
  for (uint8_t i = 0; i < NAME_FIELD_SIZE; ++i) {
    uint8_t character = nameField[i];
    ended = ended || character == 0;
    fileName[i] = ended ? 0 : static_cast<char>(character);
    field[i] = ended ? 0 : shownNameCharacter(character);
  }
}

void fillAnnounceVerb(char* line, uint8_t method) {
  const char* verb = METHOD_TABLE[method].verb;
  for (uint8_t i = 0; i < VERB_SIZE; ++i) line[ANNOUNCE_VERB + i] = verb[i];
}

// A member in a folder shows the folder part of its output path in front
// of its name.
static void announceMember() {
  fillAnnounceVerb(announceLine, memberHeader.method);
  uint8_t folderPart = folderPartLength();
  if (folderPart == 0) {
    printMessage(announceLine);
    return;
  }
  printText(announceLine, ANNOUNCE_NAME_OFFSET);
  printText(outputPath.text + outputPath.namePosition, folderPart);
  printMessage(announceLine + ANNOUNCE_NAME_OFFSET);
}

// A row of MEMBER_ENDINGS; the run has ended behind one that ends it.
[[gnu::noinline]] static void showEnding(uint8_t ending) {
  const MemberEndings& endings = MEMBER_ENDINGS;
  if (endings.placeLetter[ending] != 0) {
    failWrite(endings.placeLetter[ending]);
    return;
  }
  uint8_t steps = endings.steps[ending];
  if ((steps & ENDING_BELL_FIRST) != 0) ringBell();
  printMessage(endings.message[ending]);
  if ((steps & ENDING_BELL_AFTER) != 0) ringBell();
  if ((steps & ENDING_COUNTS) != 0) countError();
  if ((steps & ENDING_ENDS_RUN) != 0) endRun();
}

// What the loop tells an observer of a member beside its verdict
// (ObservedMember); the DOS programs never fill it in.
struct MemberNotes {
  uint32_t stopOffset = NO_OFFSET;
  bool saidMore = false;
};

// Tells the observer, if there is one, how the loop left the member; false
// when the observer has seen enough and the loop is to stop.
static bool observeMember(MemberVerdict verdict, const MemberNotes& notes) {
  if constexpr (MEMBER_LOOP_OBSERVED) {
    if (memberObserver != nullptr) {
      memberObserver->member(ObservedMember{&memberHeader, &runState.memberPlace, verdict, notes.stopOffset,
                                            &runState.folder, notes.saidMore});
      if (memberLoopStopRequested) {
        memberLoopStopRequested = false;
        return false;
      }
    }
  }
  return true;
}

static void observeFolderRecord() {
  if constexpr (MEMBER_LOOP_OBSERVED) {
    if (memberObserver != nullptr && memberObserver->folderRecord != nullptr)
      memberObserver->folderRecord(runState.memberPlace.headerStart, currentFolder);
  }
}

static void observeEnd(bool endMarker) {
  if constexpr (MEMBER_LOOP_OBSERVED) {
    if (memberObserver != nullptr) memberObserver->end(ObservedEnd{endMarker, &runState.memberPlace});
  }
}

// Whether the run ends at this decoder's result.
static bool endsRun(DecodeResult result) {
  uint8_t ending = endingOf(result);
  return MEMBER_ENDINGS.placeLetter[ending] != 0 || (MEMBER_ENDINGS.steps[ending] & ENDING_ENDS_RUN) != 0;
}

// Decodes one selected member into its output and judges it by its CRC.
// CRC_MATCHES leaves the input at the next header without a seek. A decoder
// whose result ends the run is observed first; the other verdicts are the
// caller's to observe. Where a read or a write has ended the run meanwhile,
// the rest is left undone and the verdict does not count.
static MemberVerdict handleMember(MemberNotes& notes) {
  announceMember();
  OutputOpening opening = openOutput();
  // FAILED: the run has ended, and the loop stops behind this member.
  if (opening == OutputOpening::KEPT || opening == OutputOpening::FAILED) return MemberVerdict::KEPT;
  if (opening != OutputOpening::READY) {
    static_assert(
        ENDING_UNSAFE_NAME + 2 == ENDING_CREATE_FAILED &&
        static_cast<uint8_t>(OutputOpening::UNSAFE) + 2 == static_cast<uint8_t>(OutputOpening::CREATE_FAILED) &&
        static_cast<uint8_t>(MemberVerdict::NAME_REFUSED) + 2 == static_cast<uint8_t>(MemberVerdict::CREATE_FAILED));
    uint8_t step = static_cast<uint8_t>(static_cast<uint8_t>(opening) - static_cast<uint8_t>(OutputOpening::UNSAFE));
    showEnding(static_cast<uint8_t>(ENDING_UNSAFE_NAME + step));
    return static_cast<MemberVerdict>(static_cast<uint8_t>(MemberVerdict::NAME_REFUSED) + step);
  }
  DecodeResult result = METHOD_TABLE[memberHeader.method].decoder();
  if constexpr (MEMBER_LOOP_OBSERVED) {
    notes.stopOffset = nextInputOffset();
    notes.saidMore = result != DecodeResult::DONE;
  }
  if (result != DecodeResult::DONE && !runEnded()) {
    if (endsRun(result)) (void)observeMember(MemberVerdict::RUN_ENDED, notes);
    showEnding(endingOf(result));
  }
  // Once the run has ended, by the decoder's result or by a read or write
  // that failed in it, the flush drops the buffer without a call to DOS.
  (void)flushOutput();
  if (runEnded()) return MemberVerdict::RUN_ENDED;
  Status stamped = stampOutputDate();
  if constexpr (MEMBER_LOOP_OBSERVED) notes.saidMore = notes.saidMore || stamped == Status::FAILED;
  closeOutput();
  if (outputBuffer.crc != memberHeader.crc) {
    showEnding(ENDING_CRC_DIFFERS);
    return MemberVerdict::CRC_DIFFERS;
  }
  if (runOptions.testOnly) printMessage(MSG_OKAY);
  return MemberVerdict::CRC_MATCHES;
}

// Returns at the end of the run.
static void runMemberLoop() {
  while (!runEnded()) {
    if (readMemberHeader() == Status::FAILED) {
      if (runEnded()) return;
      printMessage(MSG_INVALID_ARCHIVE);
      observeEnd(false);
      closeContainer();
      countError();
      endRun();
      return;
    }
    if (memberHeader.method == END_METHOD) {
      observeEnd(true);
      closeContainer();
      endRun();
      return;
    }
    if (memberHeader.method == FOLDER_METHOD) {
      enterFolderOutput();
      observeFolderRecord();
      continue;
    }
    char* fileName = outputPath.text + outputPath.namePosition + folderPartLength();
    fillAnnounceName(announceLine, memberHeader.name, fileName);
    // Selection looks at the name as stored, not at its shown form.
    const uint8_t* name = reinterpret_cast<const uint8_t*>(fileName);
    MemberNotes notes;
    MemberVerdict verdict = matchesSelection(name) ? handleMember(notes) : MemberVerdict::NOT_SELECTED;
    if (runEnded()) return;
    if (!observeMember(verdict, notes)) {
      runResult.ended = true;
      return;
    }
    if (verdict != MemberVerdict::CRC_MATCHES) skipToNextMember();
  }
}

// Start-up in its order, then the member loop; returns at the end of the
// run, wherever it came.
static void run() {
  runState = RunState{};
  prepareCrc16Table();
  if (selfTest() == Status::FAILED) return;
  printMessage(BANNER);
  dosMajorVersionNumber = dosMajorVersion();
  if (dosMajorVersionNumber < 2) failRun(MSG_DOS_VERSION);  // the field is then read, and nothing else
  if (dosMajorVersionNumber >= 3)
    readSelfPathFromEnvironment();
  else
    readSelfPathFromField();
  if (runEnded()) return;
  dosCopyCommandTail(&commandTail.length);
  if (commandTail.length > MAX_TAIL_LENGTH) commandTail.length = MAX_TAIL_LENGTH;
  commandTail.text[commandTail.length] = CARRIAGE_RETURN;
  if (commandTail.length != 0) {
    scanOptions();
    if (runEnded()) return;
    readFileSpecs();
    if (runEnded()) return;
  }
  if (setUpMemoryPlan() == Status::FAILED) return;
  if (openContainer() == Status::FAILED) return;
  seekArchiveStart();
  runMemberLoop();
}

uint8_t meldixMain() {
  run();
  return runResult.errorCount;
}
