// Building archives and self-extracting files for tests, and the texts the
// program is expected to write.
#pragma once

#include <time.h>

#include <string>
#include <vector>

#include "platform/stubs/StubImage.h"
#include "tools/common/ArchiveFormat.h"

// A member header for packed data of the given original data: sizes, CRC
// and a fixed stored date and time (2024-06-15 13:45:20).
MemberRecord memberRecord(uint8_t method, const std::string& name, const Bytes& packed, const Bytes& original);
constexpr uint16_t TEST_MEMBER_DATE = (44 << 9) | (6 << 5) | 15;
constexpr uint16_t TEST_MEMBER_TIME = (13 << 11) | (45 << 5) | 10;

// Writes member headers, data, stray bytes and end markers in any order, so
// that broken archives are as easy to make as good ones.
class ArchiveBuilder {
 public:
  // A member whose packed data are given as they are, with a stored CRC of the
  // given original data.
  ArchiveBuilder& member(uint8_t method, const std::string& name, const Bytes& packed, const Bytes& original);
  ArchiveBuilder& member(const MemberRecord& record, const Bytes& packed);
  ArchiveBuilder& stored(const std::string& name, const Bytes& data);  // method 2
  ArchiveBuilder& raw(const Bytes& bytes);
  // A folder record (archive/FolderRecord.h) for the path as given, whatever
  // it holds, at most FOLDER_PATH_MAX bytes.
  ArchiveBuilder& folder(const std::string& path);
  ArchiveBuilder& end();
  const Bytes& bytes() const { return archive_; }

 private:
  Bytes archive_;
};

// An archive as a list of pieces: "PATH\\" is a folder record (a lone "\\"
// the top), anything else a stored member of that name whose data are
// dataOf(name), or its name; an end marker behind them.
Bytes folderPiecesArchive(const std::vector<std::string>& pieces, Bytes (*dataOf)(const std::string& name) = nullptr);

Bytes bytesOf(const std::string& text);
std::string textOf(const Bytes& bytes);

// Deterministic test data: text-like, binary, runs.
Bytes sampleText(size_t size, uint32_t seed = 1);
Bytes sampleBinary(size_t size, uint32_t seed = 1);

// The stub tests make files with unless they choose one: this build's first,
// the 8086 stub when the build has it. testCpuOption is the --cpu word that
// makes meldix-pack and meldix-sfx take it too, so that the tests of what
// the tools do run in a build that lacks the default stub.
const EmbeddedStub& testStub();
std::string testCpuOption();

// What every program's --version says of the stubs: for --cpu=8086 and
// --cpu=386 in turn, the stub's file, its size, its load image and the
// processor it needs, or that the build has none.
std::string stubVersionLines();

// A self-extracting file made from one of the build's stubs.
Bytes selfExtractingFile(const Bytes& archive, const std::string& baseName = "TEST.EXE",
                         const EmbeddedStub& stub = testStub());

// A local time, as DOS dates and times are read on the host.
time_t localTime(int year, int month, int day, int hour, int minute, int second);

// Expected output pieces.
std::string announceLine(const std::string& verb, const std::string& name);
// The extract announce line of a member in folder (empty: the top).
std::string folderAnnounceLine(const std::string& folder, const std::string& name);
std::string bannerText();
extern const std::string CRLF;
// Whether text is a CRC word as the stub and the tools print it: four digits
// 0-9 and A-F.
bool isHexWord(const std::string& text);
