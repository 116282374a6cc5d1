#include "archive/Selection.h"

#include "archive/MemberHeader.h"

// Builds the 8 + 3 form of a member name. Characters that do not fit (only a
// malformed archive has them) are left out of the comparison.
static void buildNameForm(const uint8_t* nameField, uint8_t* form) {
  for (uint8_t i = 0; i < PATTERN_SIZE; ++i) form[i] = ' ';
  uint8_t position = 0;
  uint8_t limit = PATTERN_NAME_SIZE;
  for (uint8_t i = 0; i < NAME_FIELD_SIZE && nameField[i] != 0; ++i) {
    uint8_t character = nameField[i];
    if (character == '.' && limit == PATTERN_NAME_SIZE) {
      position = PATTERN_NAME_SIZE;
      limit = PATTERN_SIZE;
      continue;
    }
    if (position < limit) form[position++] = foldCharacter(character);
  }
}

bool matchesSelection(const uint8_t* nameField) {
  if (selectionList.patternCount == 0) return true;
  uint8_t form[PATTERN_SIZE];
  buildNameForm(nameField, form);
  for (uint8_t p = 0; p < selectionList.patternCount; ++p) {
    const uint8_t* pattern = selectionList.patterns[p].characters;
    uint8_t i = 0;
    while (i < PATTERN_SIZE && (pattern[i] == '?' || pattern[i] == form[i])) ++i;
    if (i == PATTERN_SIZE) return true;
  }
  return false;
}
