// Folder paths judged level by level, as the stub judges a record's path
// before it makes a folder of it.
#include <gtest/gtest.h>

#include <string>

#include "output/FolderName.h"

namespace {

// The length goes over as one byte, so a path here must stay below 256 characters: one of exactly
// 256 would wrap to 0 and be judged as the empty path. The pointer and the length describe the
// path together.
FolderVerdict verdictOf(const std::string& path) {
  return folderPathVerdict(reinterpret_cast<const uint8_t*>(path.data()), static_cast<uint8_t>(path.size()));
}

}  // namespace

// A path passes only when every level in it does. The first level that fails decides the verdict
// and the later ones don't change it: "DATA\..\.." reports offset 5, not 8.
TEST(FolderName, PathsAreJudgedLevelByLevel) {
  const struct {
    std::string path;
    FolderRefusal refusal;
    // Stays NONE for NOT_8_3, where the level passes as a name and fails only on its shape: twelve
    // letters without a dot give NOT_8_3, while thirteen already give NO_ZERO_BYTE.
    NameRefusal levelRefusal;
    // Offset in the path of the level that was refused, so "DATA\CON" gives 5, the character after
    // the backslash. It is 0 both for a refused first level and for a path without a refusal, so
    // it means something only together with the refusal.
    uint8_t levelStart;
  } CASES[] = {
      {"", FolderRefusal::NONE, NameRefusal::NONE, 0},
      {"DATA", FolderRefusal::NONE, NameRefusal::NONE, 0},
      {"DATA\\LEVELS\\HARD", FolderRefusal::NONE, NameRefusal::NONE, 0},
      {"12345678.123\\A.B\\~$!", FolderRefusal::NONE, NameRefusal::NONE, 0},
      {"data\\levels", FolderRefusal::NONE, NameRefusal::NONE, 0},
      {"\\DATA", FolderRefusal::EMPTY_LEVEL, NameRefusal::EMPTY, 0},
      {"DATA\\", FolderRefusal::EMPTY_LEVEL, NameRefusal::EMPTY, 5},
      {"DATA\\\\LEVELS", FolderRefusal::EMPTY_LEVEL, NameRefusal::EMPTY, 5},
      {"..", FolderRefusal::LEVEL_REFUSED, NameRefusal::SECOND_DOT, 0},
      {"DATA\\..\\..", FolderRefusal::LEVEL_REFUSED, NameRefusal::SECOND_DOT, 5},
      {"DATA\\.", FolderRefusal::LEVEL_REFUSED, NameRefusal::DOT, 5},
      {"C:", FolderRefusal::LEVEL_REFUSED, NameRefusal::UNSAFE_CHARACTER, 0},
      {"C:\\DOS", FolderRefusal::LEVEL_REFUSED, NameRefusal::UNSAFE_CHARACTER, 0},
      {"A/B", FolderRefusal::LEVEL_REFUSED, NameRefusal::UNSAFE_CHARACTER, 0},
      {"DATA\\CON", FolderRefusal::LEVEL_REFUSED, NameRefusal::DEVICE, 5},
      {"NUL.DIR", FolderRefusal::LEVEL_REFUSED, NameRefusal::DEVICE, 0},
      {"DATA\\ LEAD", FolderRefusal::LEVEL_REFUSED, NameRefusal::LEADING_BLANK, 5},
      {"TAB\tS", FolderRefusal::LEVEL_REFUSED, NameRefusal::CONTROL_CHARACTER, 0},
      {"\x8E"
       "BER",
       FolderRefusal::LEVEL_REFUSED, NameRefusal::HIGH_BYTE, 0},
      {"ABCDEFGHIJKLM", FolderRefusal::LEVEL_REFUSED, NameRefusal::NO_ZERO_BYTE, 0},
      {"ABCDEFGHI", FolderRefusal::NOT_8_3, NameRefusal::NONE, 0},
      {"DATA\\ABCDEFG.ABCD", FolderRefusal::NOT_8_3, NameRefusal::NONE, 5},
      {"DATA\\.BAK", FolderRefusal::NOT_8_3, NameRefusal::NONE, 5},
      {"ABCDEFGHIJKL", FolderRefusal::NOT_8_3, NameRefusal::NONE, 0},
  };
  // EXPECT rather than ASSERT lets the remaining paths be judged after a mismatch, and the path in
  // the message tells which row failed.
  for (const auto& entry : CASES) {
    FolderVerdict verdict = verdictOf(entry.path);
    EXPECT_EQ(verdict.refusal, entry.refusal) << entry.path;
    EXPECT_EQ(verdict.levelRefusal, entry.levelRefusal) << entry.path;
    EXPECT_EQ(verdict.levelStart, entry.levelStart) << entry.path;
  }
}
