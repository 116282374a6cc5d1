// Folder records: the bytes written for a path, and what a reader that
// gathers them byte by byte makes of them and of bytes that merely look
// like one.
#include <gtest/gtest.h>

#include <string>

#include "archive/FolderRecord.h"
#include "archive/MemberHeader.h"
#include "tests/support/TestArchive.h"

namespace {

std::string recordOf(const std::string& path) {
  uint8_t record[FOLDER_RECORD_MAX];
  uint8_t length =
      writeFolderRecord(reinterpret_cast<const uint8_t*>(path.data()), static_cast<uint8_t>(path.size()), record);
  return std::string(reinterpret_cast<const char*>(record), length);
}

// What a reader says after each byte behind the method byte, up to the first
// verdict that is not INCOMPLETE; the number of bytes it took comes back too.
std::pair<FolderBody, size_t> judgedByteByByte(const std::string& body) {
  for (size_t count = 1; count <= body.size() && count <= FOLDER_BODY_MAX; ++count) {
    FolderBody verdict = judgeFolderBody(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint8_t>(count));
    if (verdict != FolderBody::INCOMPLETE) return {verdict, count};
  }
  return {FolderBody::INCOMPLETE, body.size()};
}

}  // namespace

// The layout pinned by whole records: a reader of any build meets these bytes.
TEST(FolderRecord, RecordsAreWrittenAsLaidOut) {
  const std::pair<std::string, std::string> CASES[] = {
      {"", std::string("\x1A"
                       "F\0EGEG",
                       7)},
      {"DATA", std::string("\x1A"
                           "FDATA\0BOGB",
                           11)},
      {"DATA\\LEVELS", std::string("\x1A"
                                   "FDATA\\LEVELS\0IHIK",
                                   18)},
  };
  for (const auto& [path, bytes] : CASES) EXPECT_EQ(recordOf(path), bytes) << path;
}

TEST(FolderRecord, EveryRecordIsReadBackWholeAndHoldsNoMark) {
  const std::string PATHS[] = {"",
                               "A",
                               "DATA",
                               "DATA\\LEVELS\\ONE",
                               "12345678.123\\X",
                               std::string(FOLDER_PATH_MAX, 'Z'),
                               "~!@#$%^&\\()-_{}'`",
                               "\x80\xFE\xFF"};
  for (const std::string& path : PATHS) {
    std::string record = recordOf(path);
    EXPECT_EQ(record.size(), path.size() + 7) << path;
    EXPECT_LE(record.size(), FOLDER_RECORD_MAX);
    EXPECT_EQ(record.find('\x1A', 1), std::string::npos) << path;
    EXPECT_EQ(static_cast<uint8_t>(record[1]), FOLDER_METHOD);
    EXPECT_GT(FOLDER_METHOD, MAX_METHOD);
    // Every shorter piece asks for more; the whole is a record, taken to its last byte.
    auto [verdict, taken] = judgedByteByByte(record.substr(2));
    EXPECT_EQ(verdict, FolderBody::RECORD) << path;
    EXPECT_EQ(taken, record.size() - 2) << path;
  }
}

// Bytes an old archive may hold between members, and damaged records: none
// is a record, and a mark among them stops the judging at that mark.
TEST(FolderRecord, StrayBytesAndDamagedRecordsAreNoRecord) {
  std::string good = recordOf("DATA").substr(2);
  std::string wrongCheck = good;
  wrongCheck.back() = wrongCheck.back() == 'A' ? 'B' : 'A';
  std::string otherPath = good;
  otherPath[0] = 'E';
  // The first of DATA's check bytes that is not EATA's: a reader stops there.
  const std::string ownCheck = recordOf("EATA").substr(2 + 5);
  size_t firstWrongDigit = 5 + 1;
  while (otherPath[firstWrongDigit - 1] == ownCheck[firstWrongDigit - 1 - 5]) ++firstWrongDigit;
  const struct {
    const char* what;
    std::string body;
    size_t judgedAt;  // the byte count at which it is found to be no record: its first wrong byte
  } CASES[] = {
      {"a wrong check digit", wrongCheck, good.size()},
      {"a path the check does not belong to", otherPath, firstWrongDigit},
      {"a mark inside the path",
       std::string("DA\x1A"
                   "TA\0BOGB",
                   9),
       3},
      {"a mark among the check digits",
       std::string("DATA\0BO\x1A"
                   "B",
                   9),
       8},
      {"a path one byte too long", std::string(FOLDER_PATH_MAX + 1, 'A') + std::string(1, '\0'), FOLDER_PATH_MAX + 1},
      {"255 levels",
       [] {
         std::string levels;
         for (int i = 0; i < 255; ++i) levels += "A\\";
         return levels;
       }(),
       FOLDER_PATH_MAX + 1},
      {"a method 8 header's name field", std::string("README.TXT\0\0\0\x10\0\0\0", 17), 12},
  };
  for (const auto& entry : CASES) {
    auto [verdict, taken] = judgedByteByByte(entry.body);
    EXPECT_EQ(verdict, FolderBody::NOT_A_RECORD) << entry.what;
    EXPECT_EQ(taken, entry.judgedAt) << entry.what;
  }
}
