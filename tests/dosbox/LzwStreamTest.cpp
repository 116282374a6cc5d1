// Methods 8 and 9 through the DOS programs' own LZW loops (on the 8086 stub
// the code split, the chain walk and the scan for method 8's mark are 8086
// routines of its own): chains that run away, long strings, strings full of
// marks, a group across the end of the input window, a password, each
// against build/meldix on the same file. All cases of one stub and emulator
// share a session.
#include <gtest/gtest.h>

#include "tests/dosbox/DosboxHarness.h"
#include "tests/support/TestArchive.h"
#include "tests/unit/LzwCodeStream.h"
#include "tools/common/ArchiveFormat.h"
#include "tools/common/Encoders.h"

namespace {

const std::string NAME = "LZW.DAT";

Bytes joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A crafted code stream as the member's data: method 8 puts its header
// byte, the largest code width, in front.
Bytes withHeader(uint8_t method, const Bytes& codes) { return method == 8 ? joined(Bytes{12}, codes) : codes; }

// Runs of 0x90, the mark of method 8's repeat expansion, alone, doubled and
// long, among runs of other bytes and plain text: strings that hold marks,
// counts, escaped marks and marks at their ends.
Bytes markedBytes() {
  Bytes bytes;
  Bytes text = sampleText(8000, 11);
  for (size_t i = 0; i < 600; ++i) {
    bytes.insert(bytes.end(), i % 7 + 1, 0x90);
    bytes.insert(bytes.end(), i % 5 * 3, static_cast<uint8_t>('A' + i % 26));
    bytes.insert(bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(i * 13 % 7000),
                 text.begin() + static_cast<std::ptrdiff_t>(i * 13 % 7000 + i % 11));
  }
  return bytes;
}

struct StreamCase {
  std::string label;
  Bytes archive;
  std::vector<std::string> words;
};

std::vector<StreamCase> streamCases() {
  std::vector<StreamCase> cases;
  // Runaway chains, which end the run with invalid codes: 258 above
  // nextFreeCode becomes the previous code, so the entry 'b' makes in slot
  // 258 has 258 as prefix; 300 is never made; slot 400 holds an entry of
  // the member before.
  struct Chain {
    const char* label;
    Bytes codes;
    bool memberBefore;
  };
  const std::vector<Chain> chains = {
      {"chain_loops_on_itself", CodeStream().put({'a', 258, 'b', 258}).bytes(), false},
      {"chain_into_a_slot_never_written", CodeStream().put({'a', 300, 258}).bytes(), false},
      {"chain_into_a_slot_of_the_member_before", CodeStream().put({'a', 400, 258}).bytes(), true},
  };
  const Bytes before = sampleText(20000, 5);
  // Text and binary data larger than the input buffer, so that groups meet
  // the end of the input window.
  const Bytes mixed = joined(sampleText(40000, 2), sampleBinary(40000, 3));
  for (uint8_t method : {uint8_t{8}, uint8_t{9}}) {
    const std::string m = "m" + std::to_string(method) + "_";
    const Encoder encode = encoderFor(method);
    for (const Chain& chain : chains) {
      ArchiveBuilder archive;
      if (chain.memberBefore) archive.member(9, "FIRST.DAT", encoderFor(9)(before), before);
      archive.member(method, NAME, withHeader(method, chain.codes), bytesOf("x"));
      archive.stored("NEXT.TXT", bytesOf("next")).end();
      cases.push_back({m + chain.label, archive.bytes(), {}});
    }
    // One byte repeated: every string one longer than the one before, up
    // to some 500 characters, many passes of the walk each.
    const Bytes run(120000, 'a');
    cases.push_back({m + "long_strings", ArchiveBuilder().member(method, NAME, encode(run), run).end().bytes(), {}});
    const Bytes marked = markedBytes();
    cases.push_back({m + "marks", ArchiveBuilder().member(method, NAME, encode(marked), marked).end().bytes(), {}});
    cases.push_back({m + "mixed", ArchiveBuilder().member(method, NAME, encode(mixed), mixed).end().bytes(), {}});
    // With a password every byte of a group goes through the descrambling.
    Bytes scrambled = encode(mixed);
    scramble(scrambled, foldPassword("Secret"));
    cases.push_back(
        {m + "password", ArchiveBuilder().member(method, NAME, scrambled, mixed).end().bytes(), {"/GSecret"}});
  }
  return cases;
}

struct Session {
  std::vector<DosCase> cases;
  std::vector<DosOutcome> host;
  std::vector<DosOutcome> dos;

  explicit Session(const DosTarget& target) {
    for (const StreamCase& streamCase : streamCases()) {
      DosCase dosCase;
      dosCase.label = streamCase.label;
      dosCase.program = selfExtractingFile(streamCase.archive, "T.EXE", target.stub());
      dosCase.words = streamCase.words;
      dosCase.seconds = 10;  // up to 120 KB out, on an 8086 at the emulator's pace
      cases.push_back(dosCase);
      host.push_back(runOnHost(dosCase));
    }
    dos = runInEmulator(*target.emulator, cases, target.session());
  }
};

class DosboxLzwStreams : public SharedRunsSuite<Session> {};

TEST_P(DosboxLzwStreams, SameAsTheHostBuild) {
  for (size_t i = 0; i < session->cases.size(); ++i) {
    SCOPED_TRACE(session->cases[i].label);
    const DosOutcome& dos = session->dos.at(i);
    const DosOutcome& host = session->host.at(i);
    ASSERT_TRUE(dos.ran) << "the session ended before this run finished";
    EXPECT_EQ(dos.standardOutput, host.standardOutput);
    EXPECT_EQ(dos.exitCode, host.exitCode);
    EXPECT_EQ(dos.files, host.files);
  }
}

// The host build itself: the runaway chains end the run with invalid codes
// before the member behind, and the others extract their data whole, so
// that the comparison above compares what matters.
TEST_P(DosboxLzwStreams, TheHostBuildGivesWhatTheCasesAreFor) {
  for (size_t i = 0; i < session->cases.size(); ++i) {
    const std::string& label = session->cases[i].label;
    SCOPED_TRACE(label);
    const DosOutcome& host = session->host.at(i);
    if (label.find("_chain_") != std::string::npos) {
      EXPECT_NE(host.standardOutput.find("ERROR: invalid file codes"), std::string::npos);
      EXPECT_EQ(host.exitCode, 1);
      EXPECT_EQ(host.files.count("NEXT.TXT"), 0u);
    } else {
      EXPECT_EQ(host.exitCode, 0);
      EXPECT_EQ(host.files.count(NAME), 1u);
    }
  }
}

MELDIX_ON_EVERY_DOS_TARGET(DosboxLzwStreams);

}  // namespace
