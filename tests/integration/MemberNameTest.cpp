// The names the stub refuses to create a file of, through the built programs:
// meldix-list refuses exactly the members that build/meldix skips, name by
// name, and meldix-pack packs none of them.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/stubs/StubImage.h"
#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tests/support/UnsafeNames.h"
#include "tools/common/Encoders.h"
#include "tools/common/ToolSupport.h"

namespace {

const std::string SKIPPED = " - unsafe file name, skipped";
const std::string REFUSED = "; the stub refuses to extract it";
const Bytes GOOD = bytesOf("the member behind it\r\n");

struct Verdicts {
  bool stubSkips = false;
  bool goodExtracted = false;
  std::vector<std::string> refusals;  // meldix-list's lines of refused members
  std::vector<std::string> verified;  // the same with --verify, which decodes every member as /T would
  std::string transcripts;            // both programs' output, for a failure
};

std::vector<std::string> refusalLines(const std::string& listing) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = listing.find('\n'); end != std::string::npos; end = listing.find('\n', start)) {
    std::string line = listing.substr(start, end - start);
    if (line.size() >= REFUSED.size() && line.compare(line.size() - REFUSED.size(), REFUSED.size(), REFUSED) == 0)
      lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The member named, then GOOD.TXT, in a file SFX made from this build's stub
// with SFX as its self-name: extracted by the stub into the file's folder,
// and listed.
// A crunched member is decoded by the list wherever its decoder may stop
// early; a stored one is not.
Verdicts judge(const std::string& name, const std::string& sfx, bool crunched = false) {
  TemporaryDirectory directory;
  Bytes data = crunched ? sampleText(3000) : bytesOf("hostile\r\n");
  Bytes packed = crunched ? encodeCrunched(data) : data;
  Bytes archive = ArchiveBuilder().member(crunched ? 8 : 2, name, packed, data).stored("GOOD.TXT", GOOD).end().bytes();
  writeFile(directory.file(sfx), textOf(selfExtractingFile(archive, sfx)));
  Verdicts verdicts;
  ProcessResult stub = runProcess({buildPath("meldix"), sfx}, "", directory.path());
  verdicts.stubSkips = stub.standardOutput.find(SKIPPED) != std::string::npos;
  verdicts.goodExtracted =
      fileExists(directory.file("GOOD.TXT")) && readFile(directory.file("GOOD.TXT")) == textOf(GOOD);
  ProcessResult list = runProcess({buildPath("meldix-list"), directory.file(sfx)});
  verdicts.refusals = refusalLines(list.standardOutput);
  ProcessResult verify = runProcess({buildPath("meldix-list"), "--verify", directory.file(sfx)});
  verdicts.verified = refusalLines(verify.standardOutput);
  verdicts.transcripts = "stub:\n" + stub.standardOutput + "\nlist:\n" + list.standardOutput + list.standardError +
                         "\nlist --verify:\n" + verify.standardOutput + verify.standardError;
  return verdicts;
}

std::string memberAt(uint64_t archiveOffset) {
  std::string offset = std::to_string(testStub().fileSize + archiveOffset);
  return "  damage at offset " + offset + ": member at offset " + offset + ": ";
}

TEST(MemberNames, TheListRefusesExactlyWhatTheStubSkips) {
  for (const NameCase& row : UNSAFE_NAMES) {
    for (bool crunched : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (crunched ? ", crunched" : ", stored"));
      Verdicts verdicts = judge(row.name, "BAD.EXE", crunched);
      EXPECT_TRUE(verdicts.stubSkips) << verdicts.transcripts;
      EXPECT_TRUE(verdicts.goodExtracted) << verdicts.transcripts;
      // Skipped by the stub, refused by the list; GOOD.TXT by neither.
      ASSERT_EQ(verdicts.refusals.size(), verdicts.stubSkips ? 1u : 0u) << verdicts.transcripts;
      // Decoding the member as /T would must not change that verdict.
      EXPECT_EQ(verdicts.verified, verdicts.refusals) << verdicts.transcripts;
      if (verdicts.stubSkips) {
        EXPECT_EQ(verdicts.refusals[0].rfind(memberAt(0), 0), 0u) << verdicts.refusals[0];
      }
    }
  }
}

// A member named like the file itself, in any case, is the stub's own file
// when extracted into the folder it runs from: the list reads the self-name
// field, as the stub does on DOS 2.
TEST(MemberNames, TheListRefusesAMemberNamedLikeTheFileAsTheStubDoes) {
  for (const char* name : {"BAD.EXE", "bad.exe", "Bad.Exe"}) {
    SCOPED_TRACE(name);
    Verdicts verdicts = judge(name, "BAD.EXE");
    EXPECT_TRUE(verdicts.stubSkips) << verdicts.transcripts;
    EXPECT_TRUE(verdicts.goodExtracted) << verdicts.transcripts;
    EXPECT_EQ(verdicts.refusals,
              std::vector<std::string>{memberAt(0) +
                                       "its name is the file's self-name: extracted into the folder the stub runs "
                                       "from, it would write over the stub's own file" +
                                       REFUSED})
        << verdicts.transcripts;
  }
  Verdicts other = judge("BAD.EXE", "OTHER.EXE");
  EXPECT_FALSE(other.stubSkips) << other.transcripts;
  EXPECT_TRUE(other.refusals.empty()) << other.transcripts;
}

// Every name of the table that a host file can carry is refused by the
// packer, which then writes nothing.
TEST(MemberNames, ThePackerPacksNoneOfThem) {
  for (const NameCase& row : UNSAFE_NAMES) {
    if (row.name.empty() || row.name == "." || row.name == ".." || row.name.find('/') != std::string::npos) continue;
    SCOPED_TRACE(row.what);
    TemporaryDirectory directory;
    std::filesystem::create_directory(directory.file("in"));
    writeFile(directory.file("in/") + row.name, "refused");
    ProcessResult result =
        runProcess({buildPath("meldix-pack"), testCpuOption(), directory.file("KIT.EXE"), directory.file("in")});
    EXPECT_EQ(result.exitCode, 1) << result.standardError;
    // Messages show control bytes escaped (HostTools.ShowControlBytesEscaped).
    const std::string start = "meldix-pack: '" + shownText(directory.file("in/") + row.name) + "' ";
    EXPECT_EQ(result.standardError.rfind(start, 0), 0u) << result.standardError;
    EXPECT_NE(result.standardError.find("\nmeldix-pack: 1 problem with the inputs; nothing written\n"),
              std::string::npos)
        << result.standardError;
    EXPECT_FALSE(fileExists(directory.file("KIT.EXE")));
  }
}

// Nor a member named like the file it writes.
TEST(MemberNames, ThePackerPacksNoMemberNamedLikeItsOutput) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory.file("in"));
  writeFile(directory.file("in/kit.exe"), "refused");
  ProcessResult result =
      runProcess({buildPath("meldix-pack"), testCpuOption(), directory.file("KIT.EXE"), directory.file("in")});
  EXPECT_EQ(result.exitCode, 1) << result.standardError;
  EXPECT_NE(result.standardError.find("its name is the file's self-name"), std::string::npos) << result.standardError;
  EXPECT_FALSE(fileExists(directory.file("KIT.EXE")));
}

}  // namespace
