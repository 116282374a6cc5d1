// The tools' walk of an archive against the stub's own: for archives whose
// members hide further headers behind a decoder's end, the members the walk
// lists are exactly those the stub extracts, in the same order, and the
// packer's final check refuses every such file.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>

#include "output/OutputName.h"
#include "platform/stubs/StubImage.h"
#include "tests/unit/MemoryDosRunSupport.h"
#include "tools/common/Encoders.h"
#include "tools/common/SfxInspect.h"
#include "tools/common/StubTest.h"

namespace {

// The names of the members a run announced, in order.
std::vector<std::string> announcedNames(const std::string& transcript) {
  std::vector<std::string> names;
  const std::string mark = "ing > ";
  for (size_t at = transcript.find(mark); at != std::string::npos; at = transcript.find(mark, at + 1)) {
    std::string field = transcript.substr(at + mark.size(), 13);
    names.push_back(field.substr(0, field.find('\0')));
  }
  return names;
}

std::vector<std::string> walkedNames(const ArchiveWalk& walk) {
  std::vector<std::string> names;
  for (const MemberEntry& member : walk.members) names.push_back(memberName(member));
  return names;
}

struct WalkCase {
  const char* what;
  Bytes archive;
  std::string password;
  std::vector<std::string> extracted;  // by the stub with /R
  bool plain;                          // as a packer writes it
};

Bytes squeezedWithSlack(const Bytes& text, const Bytes& slack, const std::string& password = "") {
  Bytes packed = encodeSqueezed(text);
  if (!password.empty()) scramble(packed, foldPassword(password));
  packed.insert(packed.end(), slack.begin(), slack.end());
  return packed;
}

std::vector<WalkCase> walkCases() {
  const Bytes text = sampleText(600, 7);
  const Bytes evil = ArchiveBuilder().stored("EVIL.TXT", bytesOf("evil")).bytes();
  const Bytes twice = ArchiveBuilder().stored("ONE.TXT", bytesOf("1")).stored("TWO.TXT", bytesOf("2")).bytes();
  std::vector<WalkCase> cases;
  Bytes hidden = squeezedWithSlack(text, evil);
  cases.push_back({"a member behind a squeezed member's end",
                   ArchiveBuilder().member(4, "OUTER.TXT", hidden, text).stored("LAST.TXT", bytesOf("x")).end().bytes(),
                   "",
                   {"OUTER.TXT", "EVIL.TXT", "LAST.TXT"},
                   false});
  Bytes two = squeezedWithSlack(text, twice);
  cases.push_back({"two members behind it, each behind the one before",
                   ArchiveBuilder().member(4, "OUTER.TXT", two, text).end().bytes(),
                   "",
                   {"OUTER.TXT", "ONE.TXT", "TWO.TXT"},
                   false});
  Bytes ended = squeezedWithSlack(text, {0x1A, 0x00});
  cases.push_back({"an end marker behind it",
                   ArchiveBuilder().member(4, "OUTER.TXT", ended, text).stored("LOST.TXT", bytesOf("x")).end().bytes(),
                   "",
                   {"OUTER.TXT"},
                   false});
  Bytes stray = squeezedWithSlack(text, bytesOf("padding"));
  cases.push_back({"stray bytes behind it",
                   ArchiveBuilder().member(4, "OUTER.TXT", stray, text).stored("LAST.TXT", bytesOf("x")).end().bytes(),
                   "",
                   {"OUTER.TXT", "LAST.TXT"},
                   true});
  // Header bytes are never descrambled: the hidden header stands as it is.
  Bytes scrambled = squeezedWithSlack(text, evil, "Key");
  Bytes scrambledArchive = ArchiveBuilder().member(4, "OUTER.TXT", scrambled, text).end().bytes();
  cases.push_back(
      {"with the password, behind a scrambled member", scrambledArchive, "Key", {"OUTER.TXT", "EVIL.TXT"}, false});
  cases.push_back({"without it the tree reads as broken and the stub ends the run there",
                   scrambledArchive,
                   "",
                   {"OUTER.TXT"},
                   false});
  cases.push_back({"behind a member whose name the stub refuses",
                   ArchiveBuilder().member(4, "AUX.TXT", hidden, text).stored("LAST.TXT", bytesOf("x")).end().bytes(),
                   "",
                   {"AUX.TXT", "LAST.TXT"},
                   false});
  Bytes plain = encodeSqueezed(text);
  cases.push_back({"a member as the packer writes it",
                   ArchiveBuilder().member(4, "PLAIN.TXT", plain, text).stored("LAST.TXT", bytesOf("x")).end().bytes(),
                   "",
                   {"PLAIN.TXT", "LAST.TXT"},
                   true});
  return cases;
}

// The stub's own run of the row with /R, on the in-memory DOS.
MemoryDosResult extractedByTheStub(const WalkCase& walkCase) {
  std::string tail = " /R /Q";
  if (!walkCase.password.empty()) tail += " /G" + walkCase.password;
  return runArchive(walkCase.archive, tail);
}

}  // namespace

TEST(ToolWalk, ListsTheMembersTheStubExtracts) {
  for (const WalkCase& walkCase : walkCases()) {
    SCOPED_TRACE(walkCase.what);
    MemoryDosResult stub = extractedByTheStub(walkCase);
    EXPECT_EQ(announcedNames(stub.standardOutput), walkCase.extracted);
    Bytes file = selfExtractingFile(walkCase.archive);
    ArchiveWalk walk = walkAsTheStub(file, testStub().fileSize, walkCase.password, false);
    EXPECT_EQ(walkedNames(walk), walkCase.extracted);
    ArchiveWalk everyMember = walkAsTheStub(file, testStub().fileSize, walkCase.password, true);
    EXPECT_EQ(walkedNames(everyMember), walkCase.extracted);
    std::string problem = plainWalkProblem(walk, walk.members.size());
    EXPECT_EQ(problem.empty(), walkCase.plain) << problem;
  }
}

TEST(ToolWalk, TheDecoderStopIsWhereTheStubScansOn) {
  const Bytes text = sampleText(300, 3);
  Bytes packed = squeezedWithSlack(text, bytesOf("12345"));
  Bytes file = selfExtractingFile(ArchiveBuilder().member(4, "A.TXT", packed, text).end().bytes());
  ArchiveWalk walk = walkAsTheStub(file, testStub().fileSize, "", false);
  ASSERT_EQ(walk.members.size(), 1u);
  ASSERT_TRUE(walk.members[0].decoding);
  EXPECT_TRUE(walk.members[0].decoding->passed);
  EXPECT_EQ(walk.members[0].decoding->stopOffset, testStub().fileSize + 29 + packed.size() - 5);
  ASSERT_FALSE(walk.findings.empty());
  EXPECT_EQ(walk.findings[0].message, "5 stray bytes at offset " +
                                          std::to_string(testStub().fileSize + 29 + packed.size() - 5) +
                                          " before the next header; the stub passes them over");
}

// A hidden header is reported inside the first member walked whose packed
// data hold it, however many members came before: the walk forgets the
// members whose data end before a header, and only those.
TEST(ToolWalk, EachHiddenMemberNamesTheFirstMemberThatHoldsIt) {
  const Bytes text = sampleText(600, 7);  // as in walkCases: the decoder stops right at the first hidden header
  const Bytes twice = ArchiveBuilder().stored("ONE.TXT", bytesOf("1")).stored("TWO.TXT", bytesOf("2")).bytes();
  Bytes two = squeezedWithSlack(text, twice);
  struct Case {
    const char* what;
    Bytes archive;
    std::vector<std::string> holders;  // per member: the name of the member holding its header, or ""
  };
  const Case CASES[] = {
      {"two hidden members, each behind the one before",
       ArchiveBuilder().member(4, "OUTER.TXT", two, text).end().bytes(),
       {"", "OUTER.TXT", "OUTER.TXT"}},
      {"hidden members behind plain ones",
       ArchiveBuilder()
           .stored("A.TXT", bytesOf("a"))
           .stored("B.TXT", bytesOf("b"))
           .member(4, "OUTER.TXT", two, text)
           .stored("LAST.TXT", bytesOf("x"))
           .end()
           .bytes(),
       {"", "", "", "OUTER.TXT", "OUTER.TXT", ""}},
  };
  for (const Case& row : CASES) {
    Bytes file = selfExtractingFile(row.archive);
    ArchiveWalk walk = walkAsTheStub(file, testStub().fileSize, "", false);
    std::vector<std::string> holders;
    for (const MemberEntry& member : walk.members) {
      std::string holder;
      for (const MemberEntry& other : walk.members)
        if (member.enclosingMember && other.headerOffset == *member.enclosingMember) holder = memberName(other);
      holders.push_back(holder);
    }
    EXPECT_EQ(holders, row.holders) << row.what;
  }
}

// The whole-file test gives each member's verdict as the member loop's value.
TEST(ToolWalk, TheStubTestGivesEachMembersVerdict) {
  MemberRecord wrong = memberRecord(2, "BAD.TXT", bytesOf("bad"), bytesOf("bad"));
  wrong.crc ^= 1;
  Bytes file = selfExtractingFile(ArchiveBuilder()
                                      .stored("A.TXT", bytesOf("a"))
                                      .member(wrong, bytesOf("bad"))
                                      .stored("C.TXT", bytesOf("c"))
                                      .end()
                                      .bytes());
  StubTest test = runStubTest(file, "");
  EXPECT_EQ(test.exitCode, 1);
  std::vector<MemberVerdict> verdicts;
  std::vector<std::string> names;
  for (const StubTestMember& member : test.members) {
    verdicts.push_back(member.verdict);
    names.push_back(reinterpret_cast<const char*>(member.header.name));
    EXPECT_FALSE(member.saidMore);
  }
  EXPECT_EQ(verdicts, (std::vector<MemberVerdict>{MemberVerdict::CRC_MATCHES, MemberVerdict::CRC_DIFFERS,
                                                  MemberVerdict::CRC_MATCHES}));
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "BAD.TXT", "C.TXT"}));
  EXPECT_TRUE(test.endMarker);
  // Everything behind the "Testing: " line, and nothing in front of it.
  EXPECT_EQ(test.transcript, announceLine(" Extract", "A.TXT") + " - okay" + announceLine(" Extract", "BAD.TXT") +
                                 " - WARNING: file CRC does not match!" + announceLine(" Extract", "C.TXT") +
                                 " - okay");
}

namespace {

// What the core wrote into the file it made for a member.
class CollectingSink final : public MemoryDosFileSink {
 public:
  bool create(const char*) override { return true; }
  uint16_t write(const uint8_t* bytes, uint16_t count) override {
    data.insert(data.end(), bytes, bytes + count);
    return count;
  }
  bool setDateTime(uint16_t date, uint16_t time) override {
    stamp = {date, time};
    return true;
  }
  void close() override { ++closes; }

  Bytes data;
  std::pair<uint16_t, uint16_t> stamp;
  int closes = 0;
};

}  // namespace

// A member extracted into a sink, as meldix-unpack extracts it, is judged as
// testing it judges it, the decoder stops at the same byte, and the bytes
// are those the stub writes into the member's file, with its date stamp.
TEST(ToolWalk, ExtractingAMemberJudgesItAsTestingDoes) {
  for (const WalkCase& walkCase : walkCases()) {
    SCOPED_TRACE(walkCase.what);
    MemoryDosResult stub = extractedByTheStub(walkCase);
    Bytes file = selfExtractingFile(walkCase.archive);
    ArchiveWalk walk = walkAsTheStub(file, testStub().fileSize, walkCase.password, true);
    for (const MemberEntry& member : walk.members) {
      SCOPED_TRACE(memberName(member));
      if (outputNameRefusal(member.name) != NameRefusal::NONE) continue;  // the stub makes no file of it
      MemberDecoding tested = decodeMember(file, member, walkCase.password);
      CollectingSink sink;
      MemberDecoding extracted = extractMember(file, member, walkCase.password, sink);
      EXPECT_EQ(extracted.verdictReached, tested.verdictReached);
      EXPECT_EQ(extracted.crcMatches, tested.crcMatches);
      EXPECT_EQ(extracted.passed, tested.passed);
      if (!tested.verdictReached) continue;
      EXPECT_EQ(extracted.stopOffset, tested.stopOffset);
      EXPECT_EQ(sink.closes, 1);
      EXPECT_EQ(sink.stamp, std::make_pair(member.date, member.time));
      auto written = stub.files.find(memberName(member));
      ASSERT_NE(written, stub.files.end());
      EXPECT_EQ(sink.data, written->second);
    }
  }
}

// The walk's hooks, as meldix-unpack extracts through them: every file the
// stub makes is opened once and takes the stub's bytes (and, once judged,
// its date stamp and the close), and every member walked is handed on once,
// in walk order, with the decoding the walk gives it. The walk of the
// headers alone finds the same members in a file as a packer writes it, and
// decodes none.
TEST(ToolWalk, TheHooksTakeEachFileTheStubMakesOnce) {
  for (const WalkCase& walkCase : walkCases()) {
    SCOPED_TRACE(walkCase.what);
    MemoryDosResult stub = extractedByTheStub(walkCase);
    Bytes file = selfExtractingFile(walkCase.archive);
    std::deque<CollectingSink> sinks;
    std::map<std::string, CollectingSink*> opened;
    std::vector<std::string> handed;
    std::vector<std::optional<MemberDecoding>> decodings;
    WalkHooks hooks;
    hooks.opening = [&](const MemberEntry& member) -> MemoryDosFileSink* {
      EXPECT_EQ(opened.count(memberName(member)), 0u);
      opened[memberName(member)] = &sinks.emplace_back();
      return &sinks.back();
    };
    hooks.finished = [&](const MemberEntry& member, MemberVerdict) {
      handed.push_back(memberName(member));
      decodings.push_back(member.decoding);
    };
    ArchiveWalk walk = walkAsTheStub(file, testStub().fileSize, walkCase.password, true, hooks);
    EXPECT_EQ(handed, walkedNames(walk));
    std::map<std::string, Bytes> made = stub.files;
    made.erase(TEST_PROGRAM_PATH);
    ASSERT_EQ(opened.size(), made.size());
    for (const auto& [name, bytes] : made) {
      SCOPED_TRACE(name);
      ASSERT_EQ(opened.count(name), 1u);
      EXPECT_EQ(opened[name]->data, bytes);
    }
    for (size_t i = 0; i < walk.members.size() && i < decodings.size(); ++i) {
      const MemberEntry& member = walk.members[i];
      if (outputNameRefusal(member.name) != NameRefusal::NONE) continue;  // decoded by /T alone
      ASSERT_EQ(decodings[i].has_value(), member.decoding.has_value()) << memberName(member);
      if (!member.decoding) continue;
      EXPECT_EQ(decodings[i]->passed, member.decoding->passed) << memberName(member);
      EXPECT_EQ(decodings[i]->text, member.decoding->text) << memberName(member);
      // A member at which the run ends is left as it stands, unstamped.
      if (!member.decoding->verdictReached) continue;
      EXPECT_EQ(opened[memberName(member)]->stamp, std::make_pair(member.date, member.time));
      EXPECT_EQ(opened[memberName(member)]->closes, 1);
    }
    ArchiveWalk headers = headersAsTheStub(file, testStub().fileSize);
    if (walkCase.plain) {
      EXPECT_EQ(walkedNames(headers), walkCase.extracted);
    }
    for (const MemberEntry& member : headers.members) EXPECT_FALSE(member.decoding) << memberName(member);
  }
}
