// The archive behind the stub's load image: member headers, the end marker,
// and the walk from one member to the next. Folder records, which begin as
// a header whose method byte is above MAX_METHOD: archive/FolderRecord.h.
#pragma once

#include "dos/DosTypes.h"
#include "runbase/RunState.h"

// A member header, as stored: the mark, the method byte, the 13-byte name
// field, then the fields below. The end marker is the mark and method 0
// alone. The core, the tools that read archives and the packer that writes
// them all take the layout from here.
constexpr uint8_t HEADER_MARK = 0x1A;
constexpr uint8_t END_METHOD = 0;
constexpr uint8_t MAX_METHOD = 9;
constexpr uint8_t END_MARKER_SIZE = 2;
constexpr uint8_t HEADER_NAME_OFFSET = 2;  // from the mark
constexpr uint8_t HEADER_FIELDS_OFFSET = HEADER_NAME_OFFSET + NAME_FIELD_SIZE;

// The fields behind the name, little-endian, at these offsets from the first
// of them: packed size, DOS date, DOS time, CRC-16 and, except for method 1
// (whose data are stored as they are), the unpacked size.
constexpr uint8_t FIELD_PACKED_SIZE = 0;
constexpr uint8_t FIELD_DATE = 4;
constexpr uint8_t FIELD_TIME = 6;
constexpr uint8_t FIELD_CRC = 8;
constexpr uint8_t FIELD_UNPACKED_SIZE = 10;
constexpr uint8_t SHORT_FIELDS_SIZE = 10;  // method 1
constexpr uint8_t LONG_FIELDS_SIZE = 14;

constexpr uint8_t headerFieldsSize(uint8_t method) { return method == 1 ? SHORT_FIELDS_SIZE : LONG_FIELDS_SIZE; }
// The whole header from the mark: 25 bytes for method 1, 29 for the others.
constexpr uint8_t memberHeaderSize(uint8_t method) { return HEADER_FIELDS_OFFSET + headerFieldsSize(method); }

// MemberHeader, the header in hand, and NAME_FIELD_SIZE, the length of its
// name field: runbase/RunState.h.
inline constexpr MemberHeader& memberHeader = runState.member;

// Fills header's sizes, date, time and CRC from the stored fields behind the
// name (headerFieldsSize(header.method) bytes); the method is already set.
void readStoredFields(const uint8_t* fields, MemberHeader& header);

// Checks the MZ signature and positions the input at the first member header.
// A failed read or seek and a missing signature end the run (runbase/Run.h).
void seekArchiveStart();

// Reads the next header (scanning past stray bytes) and sets the input stream
// up for the member's data; or reads the next folder record (the method is
// then FOLDER_METHOD, archive/FolderRecord.h), behind which the next scan
// starts with a budget of its own. Fails where no further valid header is
// found (the member loop says "=== Invalid archive format!"), and where a
// read fails, which ends the run.
Status readMemberHeader();

// Positions the container behind the current member's packed data; a seek
// that fails ends the run.
void skipToNextMember();
