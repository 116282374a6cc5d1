/*
 * Turns member records, host times, passwords and host file names into the bytes and strings an
 * archive member holds. Headers and end markers are appended to a byte vector the caller owns, so
 * the order of calls is the order in the archive. Passwords go through folding once, and the
 * folded bytes are then the key for every scramble call. The functions keep no state between
 * calls.
 */
#include "tools/common/ArchiveFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "output/OutputName.h"
#include "tools/common/ToolFiles.h"

static void putLittleEndian(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void MemberRecord::setName(const std::string& text) {
  // Writes the whole field, so nothing of an earlier, longer name stays behind the new one.
  for (size_t i = 0; i < NAME_FIELD_SIZE; ++i) name[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

void appendMemberHeader(Bytes& archive, const MemberRecord& member) {
  // Must come first: an end marker is shorter than a header, and the record's other fields are
  // ignored.
  if (member.method == END_METHOD) {
    appendEndMarker(archive);
    return;
  }
  uint8_t header[HEADER_FIELDS_OFFSET + LONG_FIELDS_SIZE] = {HEADER_MARK, member.method};
  std::copy_n(member.name, NAME_FIELD_SIZE, header + HEADER_NAME_OFFSET);
  uint8_t* fields = header + HEADER_FIELDS_OFFSET;
  putLittleEndian(fields + FIELD_PACKED_SIZE, member.packedSize, 4);
  putLittleEndian(fields + FIELD_DATE, member.date, 2);
  putLittleEndian(fields + FIELD_TIME, member.time, 2);
  putLittleEndian(fields + FIELD_CRC, member.crc, 2);
  // Method 1 leaves this field unset; memberHeaderSize decides how much of the buffer goes out.
  if (member.method != 1) putLittleEndian(fields + FIELD_UNPACKED_SIZE, member.unpackedSize, 4);
  archive.insert(archive.end(), header, header + memberHeaderSize(member.method));
}

void appendEndMarker(Bytes& archive) {
  const uint8_t marker[END_MARKER_SIZE] = {HEADER_MARK, END_METHOD};
  archive.insert(archive.end(), marker, marker + END_MARKER_SIZE);
}

// The date packs years since 1980 from bit 9, month from bit 5 and day below; the time packs hours
// from bit 11, minutes from bit 5 and half seconds below. 2024-03-15 14:30:45 gives 586Fh and
// 73D6h, which reads back as 14:30:44.
void dosDateTime(time_t when, uint16_t& date, uint16_t& time) {
  struct tm local;
  localTimeOf(when, local);
  int year = local.tm_year + 1900;
  if (year < 1980) {
    date = (1 << 5) | 1;
    time = 0;
    return;
  }
  // The year has seven bits, so 1980 + 127 is the last that fits.
  if (year > 2107) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

Bytes foldPassword(const std::string& password) {
  Bytes folded;
  for (unsigned char character : password) {
    if (folded.size() == MAX_PASSWORD_CHARACTERS) break;
    // Not only letters change: '{' (7Bh) becomes '[' (5Bh). The character must be unsigned, or
    // bytes from 80h up would compare as negative and stay unfolded.
    folded.push_back(character >= 0x61 ? static_cast<uint8_t>(character - 0x20) : character);
  }
  return folded;
}

void scramble(Bytes& data, const Bytes& foldedPassword) { scramble(data.data(), data.size(), foldedPassword, 0); }

void scramble(uint8_t* data, size_t count, const Bytes& foldedPassword, uint64_t position) {
  // Besides leaving the data as it is, this keeps the modulo below from dividing by zero.
  if (foldedPassword.empty()) return;
  // With a 5-byte password, a piece at position 12 starts with password byte 2, so pieces join up
  // as if scrambled in one call.
  size_t at = static_cast<size_t>(position % foldedPassword.size());
  for (size_t i = 0; i < count; ++i) {
    data[i] ^= foldedPassword[at];
    if (++at == foldedPassword.size()) at = 0;
  }
}

bool isDosNameCharacter(uint8_t character) {
  static const char FORBIDDEN[] = "\"*+,./:;<=>?[\\]|";
  return character >= 0x21 && character <= 0x7E && std::strchr(FORBIDDEN, character) == nullptr;
}

std::optional<std::string> dosNameFor(const std::string& hostName, std::string& reason) {
  std::string name;
  for (unsigned char character : hostName)
    name += static_cast<char>(character >= 'a' && character <= 'z' ? character - 0x20 : character);
  // Splits at the first dot. "a.b.c" leaves the extension "B.C", short enough but refused for its
  // dot; "readme." is refused for its empty extension.
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty()) {
    reason = "has no name part before the dot";
  } else if (base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string::npos ||
             (dot != std::string::npos && extension.empty())) {
    reason = "does not fit the DOS 8.3 form (at most 8 characters, a dot, at most 3)";
  } else {
    for (unsigned char character : name) {
      if (character != '.' && !isDosNameCharacter(character)) {
        char shown[8];
        std::snprintf(shown, sizeof shown, character < 0x21 || character > 0x7E ? "\\x%02X" : "'%c'", character);
        reason = std::string("holds ") + shown + ", a character that DOS does not allow in file names";
        return std::nullopt;
      }
    }
    // The stub's own rules have the last word.
    uint8_t field[NAME_FIELD_SIZE] = {};
    // At most 8 + 1 + 3 = 12 characters get here, so a zero still ends the name in the field.
    std::copy(name.begin(), name.end(), field);
    NameRefusal refusal = outputNameRefusal(field);
    if (refusal == NameRefusal::NONE) return name;
    reason = refusal == NameRefusal::DEVICE ? "is the name of a DOS device" : "is a name the stub refuses to extract";
    return std::nullopt;
  }
  return std::nullopt;
}

const char* methodName(uint8_t method) {
  static const char* const NAMES[] = {"",         "stored",   "stored", "packed",   "squeezed",
                                      "crunched", "crunched", "",       "crunched", "squashed"};
  return method <= 9 ? NAMES[method] : "";
}
