/*
 * Holds the program's message texts as byte arrays that printMessage writes up to the 0xFF. The
 * literal's own zero byte lies behind that mark and is not reached. Including the header gives the
 * const arrays external linkage. Two arrays are writable, because a value is patched into them
 * before printing.
 */
#include "runbase/Messages.h"

#include "runbase/Run.h"

// Texts the user sees; byte for byte what the program writes, up to the 0xFF.
const char BANNER[] =
    "MELDIX self-extractor 1.0  -  made by the MELDIX team\r\n"
    "/H gives help.  Copyright (C) 2026 the MELDIX team.  MIT licence.\xFF";

// showHelp prints this and sets anyHandled first, so endRun adds no MSG_NO_MATCH and counts no
// error.
const char HELP_SCREEN[] =
    "\r\n"
    "Ask the MELDIX team.  MIT licence: free to pass on and sell.\r\n"
    "\r\n"
    "\r\n"
    "Command line options: [filespecs...] [d:\\outpath] [/R][/P][/Q][/T] [/Gpswd]\r\n"
    "\r\n"
    "\t\t/R   specifies reuse existing files\r\n"
    "\t\t/P   extracts files to standard output\r\n"
    "\t\t/Q   suppresses beeps and bells\r\n"
    "\t\t/T   test archive integrity only\r\n"
    "\t\t/G   supplies encryption password, e.g. /Gpswd\r\n"
    "\r\n"
    "\t\tfilespecs may contain * and ? wildcards\r\n"
    "\t\tdrive and path are optional\r\n"
    "\r\n\xFF";

// A macro, because the static_assert below can index a literal but not a writable array.
#define CORRUPTED_TEXT "\r\nUnpacker has been corrupted!   [XXXX]\r\n\xFF"
char corruptedMessage[] = CORRUPTED_TEXT;
const char MSG_DOS_VERSION[] = "You must use DOS version 2.0 or higher.\r\n\xFF";
// Ends the run for a 17th pattern, a character behind a star as in A*B, a ninth name character, or
// an output path that leaves no room for a member name.
const char MSG_INVALID_FILESPEC[] = "\r\nInvalid filespec(s)\xFF";
const char MSG_INSUFFICIENT_MEMORY[] = "Insufficient memory.\xFF";
const char MSG_NOT_ENOUGH_MEMORY[] = "Not enough memory.\xFF";
// The closing blank lets failRunWithPath write the program's path right behind it.
const char MSG_UNABLE_TO_OPEN[] = "\r\nUnable to open \xFF";
const char MSG_BAD_SIGNATURE[] = "\r\nBad header signature on \xFF";
const char MSG_READ_ERROR[] = "\r\nI/O error reading from \xFF";
const char MSG_INVALID_ARCHIVE[] = "\r\n=== Invalid archive format!\xFF";
// endRun passes this to failRun, so a run that handled nothing counts an error.
const char MSG_NO_MATCH[] = "\r\nNo matching file(s) found.\xFF";
const char MSG_CRC_MISMATCH[] = " - WARNING: file CRC does not match!\xFF";
const char MSG_OKAY[] = " - okay\xFF";
const char MSG_TESTING[] = "\r\nTesting: \xFF";
const char MSG_ARCHIVE[] = "\r\nArchive:  \xFF";
const char MSG_FILE_EXISTS[] = "\r\n - file already exists. Overwrite it? (y/N) \xFF";
const char MSG_CREATE_FAILED[] = " - CREATE failed.\xFF";
#define WRITE_ERROR_TEXT " - error writing file, or disk full (x).\r\n\xFF"
char writeErrorMessage[] = WRITE_ERROR_TEXT;
const char MSG_DATESTAMP_FAILED[] = " - unable to set file datestamp\xFF";
const char MSG_UNSAFE_NAME[] = " - unsafe file name, skipped\xFF";
const char MSG_PATH_TOO_LONG[] = " - path too long\xFF";
const char MSG_INVALID_TREE_COUNT[] = " - invalid decode tree count\xFF";
const char MSG_INVALID_CODES[] = " - ERROR: invalid file codes\xFF";
const char MSG_STACK_OVERFLOW[] = "\r\nAbort: Stack overflow\xFF";
const char MSG_FORMAT_7[] = "\r\narchive format 7 not yet supported\xFF";
const char MSG_CRLF[] = "\r\n\xFF";

// Rewording the text in front of a placeholder moves it: here "[" is byte 33 and the first X byte
// 34.
static_assert(CORRUPTED_TEXT[MSG_CORRUPTED_DIGITS] == 'X' && CORRUPTED_TEXT[MSG_CORRUPTED_DIGITS + 3] == 'X');
static_assert(WRITE_ERROR_TEXT[MSG_WRITE_ERROR_LETTER] == 'x');
// The added 1 is the literal's zero byte: 42 + 1 and 43 + 1.
static_assert(sizeof corruptedMessage == MSG_CORRUPTED_SIZE + 1 &&
              sizeof writeErrorMessage == MSG_WRITE_ERROR_SIZE + 1);
#undef WRITE_ERROR_TEXT
#undef CORRUPTED_TEXT
