// Folder records as the core's member loop reads them: the folder in force
// for each member, each whole record reported where its mark stands, and
// bytes that are no record passed over as a stub without folders passes
// them, seen through the member observer.
#include <gtest/gtest.h>

#include "archive/FolderRecord.h"
#include "archive/MemberHeader.h"
#include "runbase/MemberObserver.h"
#include "tests/unit/MemoryDosRunSupport.h"
#include "tools/common/ArchiveFormat.h"
#include "tools/common/SfxWriter.h"

namespace {

Bytes folderRecord(const std::string& path) {
  Bytes record;
  appendFolderRecord(record, path);
  return record;
}

std::string folderText(const CurrentFolder& folder) {
  return std::string(reinterpret_cast<const char*>(folder.path), folder.length);
}

// What the observer saw, one line each, with offsets counted from the
// archive's start.
struct Seen {
  uint32_t archiveStart = 0;
  std::vector<std::string> lines;
};
Seen* seen = nullptr;

void seeMember(const ObservedMember& member) {
  std::string name(reinterpret_cast<const char*>(member.header->name));
  seen->lines.push_back(name.c_str() + std::string(" in \"") + folderText(*member.folder) + "\"");
}
void seePassedMark(uint32_t markOffset, uint8_t method) {
  seen->lines.push_back("passed " + std::to_string(method) + " at " + std::to_string(markOffset - seen->archiveStart));
}
void seeEnd(const ObservedEnd& end) { seen->lines.push_back(end.endMarker ? "end" : "broken"); }
void seeFolderRecord(uint32_t markOffset, const CurrentFolder& folder) {
  seen->lines.push_back("record \"" + folderText(folder) + "\" at " + std::to_string(markOffset - seen->archiveStart));
}
const MemberObserver SEEING = {seeMember, seePassedMark, seeEnd, seeFolderRecord};

Seen walk(const Bytes& archive, const std::string& tail, MemoryDosSetup setup = {}) {
  Seen result;
  result.archiveStart = static_cast<uint32_t>(selfExtractingFile(archive).size() - archive.size());
  seen = &result;
  memberObserver = &SEEING;
  (void)runArchive(archive, tail, setup);
  memberObserver = nullptr;
  seen = nullptr;
  return result;
}

Bytes member(const std::string& name) {
  Bytes data = bytesOf("data of " + name + "\r\n");
  Bytes bytes;
  appendMemberHeader(bytes, memberRecord(2, name, data, data));
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

struct FolderWalkCase {
  const char* what;
  std::vector<Bytes> pieces;  // the archive, the end marker behind them
  std::vector<std::string> seen;
};

class FolderWalk : public testing::TestWithParam<FolderWalkCase> {};

TEST_P(FolderWalk, EachMemberGoesIntoTheFolderTheLastRecordNamed) {
  const FolderWalkCase& row = GetParam();
  Bytes archive;
  for (const Bytes& piece : row.pieces) archive.insert(archive.end(), piece.begin(), piece.end());
  appendEndMarker(archive);
  for (const char* tail : {" /T /Q", " /R /Q"}) {
    for (const BufferSetup& buffers : bufferSetups()) {
      Seen result = walk(archive, tail, buffers.setup);
      std::vector<std::string> expected = row.seen;
      expected.push_back("end");
      EXPECT_EQ(result.lines, expected) << row.what << ", " << tail << ", " << buffers.what;
    }
  }
}

std::vector<FolderWalkCase> folderWalkCases() {
  Bytes data = folderRecord("DATA");
  Bytes wrongCheck = data;
  wrongCheck.back() = wrongCheck.back() == 'A' ? 'B' : 'A';
  // A member's mark where the record's last check byte belongs, and one in
  // the middle of its check: no record, and the mark begins the member.
  Bytes cutAtLastCheckByte(data.begin(), data.end() - 1);
  Bytes cutInsideCheck(data.begin(), data.end() - 3);
  // Sixteen records of the longest path in a row hold more bytes than the
  // smallest header budget: each record's scan has a budget of its own.
  std::vector<Bytes> longRun;
  std::string longest;
  for (int level = 0; level < 7; ++level) longest += "LEVEL" + std::to_string(level) + "\\";
  longest += "LEVEL7.ABC";
  longest.resize(FOLDER_PATH_MAX, 'X');
  for (int i = 0; i < 16; ++i) longRun.push_back(folderRecord(longest));
  longRun.push_back(member("DEEP.TXT"));
  std::vector<std::string> longSeen;
  for (size_t i = 0; i < 16; ++i) longSeen.push_back("record \"" + longest + "\" at " + std::to_string(i * 71));
  longSeen.push_back("DEEP.TXT in \"" + longest + "\"");
  const uint32_t memberSize = static_cast<uint32_t>(member("A.TXT").size());
  const uint32_t recordSize = static_cast<uint32_t>(data.size());
  return {
      {"members before any record go into the top",
       {member("A.TXT"), member("B.TXT")},
       {"A.TXT in \"\"", "B.TXT in \"\""}},
      {"a record names the folder of every member behind it, up to the next",
       {member("A.TXT"), data, member("B.TXT"), member("C.TXT"), folderRecord("DATA\\LEVEL1"), member("D.TXT"),
        folderRecord(""), member("E.TXT")},
       {"A.TXT in \"\"", "record \"DATA\" at " + std::to_string(memberSize), "B.TXT in \"DATA\"", "C.TXT in \"DATA\"",
        "record \"DATA\\LEVEL1\" at " + std::to_string(3 * memberSize + recordSize), "D.TXT in \"DATA\\LEVEL1\"",
        "record \"\" at " + std::to_string(4 * memberSize + recordSize + 18), "E.TXT in \"\""}},
      {"records in a row: the folders between hold no member",
       {folderRecord("EMPTY"), folderRecord("FULL"), member("A.TXT"), folderRecord("LAST")},
       {"record \"EMPTY\" at 0", "record \"FULL\" at " + std::to_string(recordSize + 1), "A.TXT in \"FULL\"",
        "record \"LAST\" at " + std::to_string(2 * recordSize + 1 + memberSize)}},
      {"a record with a wrong check is a passed mark, and the folder stays",
       {data, member("A.TXT"), wrongCheck, member("B.TXT")},
       {"record \"DATA\" at 0", "A.TXT in \"DATA\"", "passed 70 at " + std::to_string(recordSize + memberSize),
        "B.TXT in \"DATA\""}},
      {"a member's mark where the last check byte belongs",
       {cutAtLastCheckByte, member("A.TXT")},
       {"passed 70 at 0", "A.TXT in \"\""}},
      {"a member's mark inside the check", {cutInsideCheck, member("A.TXT")}, {"passed 70 at 0", "A.TXT in \"\""}},
      {"sixteen records of the longest path in a row", longRun, longSeen},
  };
}

std::string folderWalkName(const testing::TestParamInfo<FolderWalkCase>& info) {
  std::string name;
  for (const char* c = info.param.what; *c != 0; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Records, FolderWalk, testing::ValuesIn(folderWalkCases()), folderWalkName);

}  // namespace
