// The services both DOS programs build from the others alike.
#include "platform/dos16/CommonServices.h"

#include "dos/DosServices.h"

namespace {

constexpr uint16_t QUALIFIED_NAME_SIZE = 128;

uint8_t upperCase(uint8_t character) {
  return character >= 'a' && character <= 'z' ? static_cast<uint8_t>(character - 0x20) : character;
}

// A path read as DOS's create makes its names: blanks dropped, each name cut
// to 8 characters and its extension to 3, a dot with nothing behind it
// dropped. DOS 2 has no 60h to do it; names that 60h qualified read as they
// are.
struct MadeNameReader {
  const char* next;
  uint8_t kept;  // characters of the current part taken so far
  uint8_t room;  // 8 in the name part, 3 in the extension
};

bool endsName(char character) { return character == 0 || character == '\\' || character == ':'; }

char nextMadeCharacter(MadeNameReader& reader) {
  for (;;) {
    char character = *reader.next++;
    if (character == ' ') continue;
    if (endsName(character)) {
      reader.kept = 0;
      reader.room = 8;
      return character;
    }
    if (character == '.' && reader.room == 8) {
      const char* behind = reader.next;
      while (*behind == ' ') ++behind;
      if (endsName(*behind)) continue;
      reader.kept = 0;
      reader.room = 3;
      return character;
    }
    if (reader.kept < reader.room) {
      ++reader.kept;
      return character;
    }
  }
}

bool sameMadeNames(const char* first, const char* second) {
  MadeNameReader left{first, 0, 8};
  MadeNameReader right{second, 0, 8};
  for (;;) {
    uint8_t character = upperCase(static_cast<uint8_t>(nextMadeCharacter(left)));
    if (character != upperCase(static_cast<uint8_t>(nextMadeCharacter(right)))) return false;
    if (character == 0) return true;
  }
}

}  // namespace

// A name that 60h cannot qualify (a drive that does not exist) is compared
// as typed, as on DOS 2.
bool dosNamesSameFile(const char* outputPath, const char* programPath) {
  if (dosMajorVersion() >= 3) {
    char outputQualified[QUALIFIED_NAME_SIZE];
    char programQualified[QUALIFIED_NAME_SIZE];
    if (dosQualifyName(outputPath, outputQualified) && dosQualifyName(programPath, programQualified)) {
      return sameMadeNames(outputQualified, programQualified);
    }
  }
  return sameMadeNames(outputPath, programPath);
}
