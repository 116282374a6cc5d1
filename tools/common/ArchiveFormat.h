// The archive format as the host tools write and read it.
#pragma once

#include <stdint.h>
#include <time.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/MemberHeader.h"
#include "tools/common/Crc16.h"

using Bytes = std::vector<uint8_t>;
// Bytes read in place: a file held in memory, whether read or mapped.
using ByteView = std::span<const uint8_t>;

constexpr size_t MAX_PASSWORD_CHARACTERS = 32;

inline uint16_t crc16(const Bytes& bytes) { return crc16(bytes.data(), bytes.size()); }

// A member's header as a tool writes it: the core's own MemberHeader, method
// 2 until one is chosen.
struct MemberRecord : MemberHeader {
  MemberRecord() : MemberHeader{} { method = 2; }
  // The name field: the name and zero bytes behind it. A name of at most 12
  // characters is well formed; a longer one is cut to 13, without a zero.
  void setName(const std::string& text);
};

// The method's name as the tools report it ("squashed"); empty for 0, 7 and
// anything above 9.
const char* methodName(uint8_t method);

// The header as archive/MemberHeader.h lays it out (memberHeaderSize bytes);
// a method of 0 writes the end marker.
void appendMemberHeader(Bytes& archive, const MemberRecord& member);
void appendEndMarker(Bytes& archive);

// A host time as DOS packed date and time in local time (1980 to 2107; earlier
// times become 1980-01-01 00:00, later ones 2107-12-31 23:59:58).
void dosDateTime(time_t when, uint16_t& date, uint16_t& time);

// The password as the stub folds it: bytes from 61h up lose 20h; at most 32 kept.
Bytes foldPassword(const std::string& password);

// XORs data with the folded password, first byte with first password byte.
void scramble(Bytes& data, const Bytes& foldedPassword);
// The same for a piece of a member's data that starts at `position` in it.
void scramble(uint8_t* data, size_t count, const Bytes& foldedPassword, uint64_t position);

// The DOS 8.3 name of a host file name, upper-cased; nullopt and a reason
// when the name is no valid DOS name or one the stub refuses to extract.
std::optional<std::string> dosNameFor(const std::string& hostName, std::string& reason);

// Whether DOS allows the byte in a file name: printable ASCII less blanks
// and " * + , / : ; < = > ? [ \ ] |; the dot only parts a name from its
// extension and is not counted here.
bool isDosNameCharacter(uint8_t character);
