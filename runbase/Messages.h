// Every text the program writes. Each ends with MESSAGE_END (0xFF).
#pragma once

extern const char BANNER[];
extern const char HELP_SCREEN[];
// The damage message holds XXXX for the computed check value, which the
// failed self-test writes into it in place, as the write-error end writes its
// letter (below).
extern char corruptedMessage[];
constexpr unsigned MSG_CORRUPTED_DIGITS = 34;  // offset of XXXX in corruptedMessage
constexpr unsigned MSG_CORRUPTED_SIZE = 42;    // with its end byte
extern const char MSG_DOS_VERSION[];
extern const char MSG_INVALID_FILESPEC[];
extern const char MSG_INSUFFICIENT_MEMORY[];
extern const char MSG_NOT_ENOUGH_MEMORY[];
extern const char MSG_UNABLE_TO_OPEN[];
extern const char MSG_BAD_SIGNATURE[];
extern const char MSG_READ_ERROR[];
extern const char MSG_INVALID_ARCHIVE[];
extern const char MSG_NO_MATCH[];
extern const char MSG_CRC_MISMATCH[];
extern const char MSG_OKAY[];
extern const char MSG_TESTING[];
extern const char MSG_ARCHIVE[];
extern const char MSG_FILE_EXISTS[];
extern const char MSG_CREATE_FAILED[];
// The write-error message holds x for the place letter, which the
// write-error end writes into it in place: the run ends right behind it, and
// every write error writes its own letter first.
extern char writeErrorMessage[];
constexpr unsigned MSG_WRITE_ERROR_LETTER = 37;
constexpr unsigned MSG_WRITE_ERROR_SIZE = 43;  // with its end byte
extern const char MSG_DATESTAMP_FAILED[];
extern const char MSG_UNSAFE_NAME[];
extern const char MSG_PATH_TOO_LONG[];
extern const char MSG_INVALID_TREE_COUNT[];
extern const char MSG_INVALID_CODES[];
extern const char MSG_STACK_OVERFLOW[];
extern const char MSG_FORMAT_7[];
extern const char MSG_CRLF[];
