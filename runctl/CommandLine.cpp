#include "runctl/CommandLine.h"

#include "archive/InputStream.h"
#include "archive/Selection.h"
#include "output/OutputFile.h"
#include "runbase/Messages.h"
#include "runbase/Run.h"

CommandTail commandTail;

constexpr uint8_t BLANK = ' ';
constexpr uint8_t TAB = 0x09;
constexpr uint8_t WILDCARD = '?';
constexpr uint16_t NAME_ROOM = 13;  // the member name behind the output path

static bool isOptionSign(uint8_t character) { return character == '/' || character == '-'; }

// Takes the rest of a /G word as the password, folded; at most 32 characters
// are kept, as the packer keeps them. Returns the index behind the word.
static uint8_t readPassword(uint8_t index) {
  const CommandTail& tail = commandTail;
  password.length = 0;
  while (index < tail.length && tail.text[index] != BLANK && tail.text[index] != CARRIAGE_RETURN) {
    if (password.length < MAX_PASSWORD_LENGTH) password.text[password.length++] = foldCharacter(tail.text[index]);
    ++index;
  }
  return index;
}

static void showHelp() {
  printMessage(HELP_SCREEN);
  runResult.anyHandled = true;
  endRun();
}

// Applies the letters of one option word from index on; returns the index
// behind the word.
static uint8_t applyOptionWord(uint8_t index) {
  const CommandTail& tail = commandTail;
  while (index < tail.length) {
    uint8_t character = tail.text[index++];
    if (character == BLANK) break;
    if (character >= 0x60 && character <= 0x7F) character = static_cast<uint8_t>(character & ~0x20);
    switch (character) {
      case 'R': runOptions.reuse = true; break;
      case 'Q': runOptions.quiet = true; break;
      case 'P': runOptions.toStdout = true; break;
      case 'T': runOptions.testOnly = true; break;
      case '/':
      case '-': break;
      case 'G': return readPassword(index);
      default: showHelp(); return tail.length;  // the run has ended: no word behind it is looked at
    }
  }
  return index;
}

void scanOptions() {
  CommandTail& tail = commandTail;
  for (uint8_t i = 0; i < tail.length; ++i) {
    if (tail.text[i] == TAB) tail.text[i] = BLANK;
  }
  uint8_t in = 0;
  uint8_t out = 0;
  while (in < tail.length) {
    uint8_t character = tail.text[in];
    if (character == BLANK) {
      tail.text[out++] = tail.text[in++];
    } else if (isOptionSign(character)) {
      in = applyOptionWord(static_cast<uint8_t>(in + 1));
    } else {
      while (in < tail.length && tail.text[in] != BLANK) tail.text[out++] = tail.text[in++];
    }
  }
  tail.text[out] = CARRIAGE_RETURN;
  tail.length = out;
}

static void invalidFileSpec() { failRun(MSG_INVALID_FILESPEC); }

static bool endsWord(uint8_t character) { return character <= BLANK || character == ','; }

// Copies the output path that starts at index into the work area behind the
// patterns read so far.
static void readOutputPath(uint8_t index) {
  const CommandTail& tail = commandTail;
  OutputPath& path = outputPath;
  // The patterns read so far and the path share the work area's room.
  const uint16_t room = static_cast<uint16_t>(WORK_AREA_SIZE - selectionList.patternCount * PATTERN_SIZE);
  uint16_t position = 0;
  while (index < tail.length && tail.text[index] != BLANK && tail.text[index] != CARRIAGE_RETURN) {
    if (position + 1 + NAME_ROOM > room) return invalidFileSpec();
    path.text[position++] = static_cast<char>(tail.text[index++]);
  }
  if (path.text[position - 1] != '\\') {
    if (position + 1 + NAME_ROOM > room) return invalidFileSpec();
    path.text[position++] = '\\';
  }
  path.namePosition = position;
  path.text[position] = 0;
}

// Whether the word from index on names an output path: a drive letter
// (a character before a colon) or a backslash before the word's end.
// Characters in front of it belong to the path too, so sub\dir is a folder.
static bool isOutputPath(uint8_t index) {
  const CommandTail& tail = commandTail;
  bool inExtension = false;
  for (; index < tail.length; ++index) {
    uint8_t character = tail.text[index];
    if (endsWord(character)) return false;
    if (inExtension) continue;  // ':' and '\' are ordinary characters in the extension
    if (character == '\\' || (index + 1 < tail.length && tail.text[index + 1] == ':')) return true;
    if (character == '.') inExtension = true;
  }
  return false;
}

// Reads one file specification into the next pattern; returns the index
// behind it (on the comma or blank that ended it), or the tail's end once an
// invalid one has ended the run.
static uint8_t readPattern(uint8_t index) {
  const CommandTail& tail = commandTail;
  if (selectionList.patternCount == MAX_PATTERNS) {
    invalidFileSpec();
    return tail.length;
  }
  uint8_t* pattern = selectionList.patterns[selectionList.patternCount++].characters;
  for (uint8_t i = 0; i < PATTERN_SIZE; ++i) pattern[i] = BLANK;
  uint8_t position = 0;
  uint8_t limit = PATTERN_NAME_SIZE;
  bool afterStar = false;
  for (; index < tail.length && !endsWord(tail.text[index]); ++index) {
    uint8_t character = tail.text[index];
    if (character == '*') {
      while (position < limit) pattern[position++] = WILDCARD;
      afterStar = true;
    } else if (character == '.' && limit == PATTERN_NAME_SIZE) {
      position = PATTERN_NAME_SIZE;
      limit = PATTERN_SIZE;
      afterStar = false;
    } else {
      if (afterStar || position == limit) {
        invalidFileSpec();
        return tail.length;
      }
      pattern[position++] = foldCharacter(character);
    }
  }
  return index;
}

void readFileSpecs() {
  const CommandTail& tail = commandTail;
  uint8_t index = 0;
  while (index < tail.length) {
    uint8_t character = tail.text[index];
    if (character == CARRIAGE_RETURN) break;
    if (character <= BLANK) {
      ++index;
      continue;
    }
    if (isOutputPath(index)) {
      readOutputPath(index);
      return;
    }
    index = readPattern(index);
    if (index < tail.length && tail.text[index] == ',') ++index;
  }
}
