// Running self-extracting files in DOSBox 0.74, in DOSBox-X and on the host
// build, the same command lines on each, and collecting what each run wrote.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/stubs/StubImage.h"
#include "tools/common/ArchiveFormat.h"

// In a command word, the case's output folder: C:\Cnnn\OUT in DOSBox, the
// host folder as a DOS path on the host.
extern const std::string OUT_FOLDER;

// One run of a program in a folder of its own.
struct DosCase {
  std::string label;                   // for messages
  Bytes program;                       // the self-extracting file
  std::string programName = "T.EXE";   // the name it is stored under, maybe in folders (A\\B\\T.EXE)
  std::vector<std::string> words;      // the command tail, joined by blanks
  std::map<std::string, Bytes> files;  // files put beside it beforehand ("OUT/A.TXT" makes OUT too)
  std::vector<std::string> folders;    // empty folders made beforehand
  std::string dosVersion;              // for `ver set`, e.g. "2 11"; empty: the emulator's own (5.0)
  std::vector<std::string> launcher;  // emulators only: a program among the files, with its words, that starts this one
  std::string standardOutput;  // emulators only: a device such as CON or NUL instead of a file (the output is not seen)
  std::string standardInput;   // what standard input reads (the shell's `<` from a file); empty: the keyboard
  bool outputToConsole = false;  // emulators only: no REDIRECT.COM, whose words leave less room for a long command
                                 // tail; the outcome's standardOutput stays empty
  int seconds = 2;  // emulators only: what the case adds to its session's time limit (one that writes a tree of
                    // some 200 files takes far more than most, on a busy machine)
};

struct DosOutcome {
  bool ran = false;            // false: the session ended before this run finished
  std::string standardOutput;  // with the program's own path shown as <SELF>
  int exitCode = -1;
  std::map<std::string, Bytes>
      files;  // what the folder holds afterwards, the program and launcher aside, by their paths there ('/'
              // between levels); an empty folder with a '/' behind it and no bytes
};

// What a real DOS does that an emulator may not show.
enum class DosFeature {
  FULL_COMMAND_TAIL,  // a program gets all 127 characters of its command tail
  REDIRECTED_ANSWER,  // 0Ch then 0Ah read the answer a redirected standard input holds
  FILE_DATES,         // 5701h sets the date stamp it reports having set (the runs compare contents only)
  PROCESSOR_MODELS,   // the session can run on an 8086, 286 or 386
};

struct KnownFault {
  DosFeature feature;
  std::string what;  // what the emulator does instead
};

// An emulated DOS the tests run in, with what it gets wrong. A test that
// needs a feature asks whether the emulator lacks it; nothing else in the
// tests tells one emulator from the other.
struct Emulator {
  std::string name;  // in test names: DOSBox, DOSBoxX
  std::vector<KnownFault> faults;

  const KnownFault* fault(DosFeature feature) const;
};

extern const Emulator DOSBOX;    // DOSBox 0.74 from Debian
extern const Emulator DOSBOX_X;  // DOSBox-X from the npm package emulators, under Node
const std::vector<const Emulator*>& emulators();

bool installed(const Emulator& emulator);
// Why the emulator cannot run here, for a skipped test.
std::string notInstalledReason(const Emulator& emulator);

// What a whole session runs on; empty fields keep the emulator's defaults.
struct SessionSettings {
  std::string cpuType;  // DOSBox-X: 8086, 80186, 286, 386
};

// What a DOS suite runs on: one of the build's stubs in one emulator. Every
// suite runs on each of the four; DOSBox-X runs the 8086 stub as an 8086,
// which decodes no instruction of a later processor.
struct DosTarget {
  const Emulator* emulator;
  StubCpu cpu;

  // Why the suite cannot run here, for a skipped test; empty when it can.
  std::string unavailableReason() const;
  const EmbeddedStub& stub() const;  // only when available
  std::string cpuOption() const;     // "--cpu=8086": meldix-pack makes the file with this stub
  SessionSettings session() const;
  std::string name() const;  // as in test names: DOSBox8086, DOSBoxX386
};
void PrintTo(const DosTarget& target, std::ostream* out);

#define MELDIX_ON_EVERY_DOS_TARGET(suite)                                                                   \
  INSTANTIATE_TEST_SUITE_P(DOSBox8086, suite, ::testing::Values(DosTarget{&DOSBOX, StubCpu::CPU_8086}));    \
  INSTANTIATE_TEST_SUITE_P(DOSBox386, suite, ::testing::Values(DosTarget{&DOSBOX, StubCpu::CPU_386}));      \
  INSTANTIATE_TEST_SUITE_P(DOSBoxX8086, suite, ::testing::Values(DosTarget{&DOSBOX_X, StubCpu::CPU_8086})); \
  INSTANTIATE_TEST_SUITE_P(DOSBoxX386, suite, ::testing::Values(DosTarget{&DOSBOX_X, StubCpu::CPU_386}))

// Runs every case in one session of the emulator, in the order given. Case n
// runs in C:\Cnnn (three digits), so that every program path has the same
// length.
std::vector<DosOutcome> runInEmulator(const Emulator& emulator, const std::vector<DosCase>& cases,
                                      const SessionSettings& settings = {});

// Runs the case with build/meldix.
DosOutcome runOnHost(const DosCase& dosCase);
// Runs the case with the Windows build's meldix.exe under Wine (only where
// wineUnavailableReason() is empty), its paths on Wine's drive Z:.
DosOutcome runOnWine(const DosCase& dosCase);

// The MZ header's view of a stub file, or of the file a self-extracting
// file starts with.
struct StubLayout {
  Bytes file;
  size_t headerBytes = 0;
  size_t codeSize = 0;  // the data segment follows at this image offset
  size_t stackTop = 0;  // initial SP: the stack top and the start of the input buffer
  size_t imageLength = 0;
};
StubLayout stubLayoutOf(const Bytes& file);
// build/MELDIX86.EXE or build/MELDIX.EXE, as the build wrote it.
StubLayout realStub(StubCpu cpu);
// The linked program of that stub, with its symbols.
std::string stubProgramPath(StubCpu cpu);

// The CRC-16 the self-test computes over a stub file: all code, then the data
// segment from behind the 76-byte self-name field up to the check word, which
// ends the load image. The program builds its CRC table at start-up from the
// polynomial in its code; a stub with that constant damaged folds with the
// table of the polynomial it holds.
uint16_t coveredCrc(const Bytes& stubFile, uint16_t polynomial = 0xA001);
// Where the polynomial 0xA001 lies in the stub's code (it must be there once).
size_t crcPolynomialOffset(const Bytes& stubFile, StubCpu cpu);

// A suite's emulator runs for target, made when the suite's first test on
// that target needs them and shared by its other tests, so that each
// emulator and stub costs one session per suite. Never freed: the runs live
// as long as the test program.
template <typename Runs>
Runs& sharedRuns(const DosTarget& target) {
  static std::map<std::string, Runs*> made;
  Runs*& runs = made[target.name()];
  if (runs == nullptr) runs = new Runs(target);
  return *runs;
}

// A suite on every DOS target whose tests read the shared runs: skipped
// where the target cannot run, else `session` holds the runs.
template <typename Runs>
class SharedRunsSuite : public ::testing::TestWithParam<DosTarget> {
 protected:
  void SetUp() override {
    const DosTarget& target = GetParam();
    if (!target.unavailableReason().empty()) GTEST_SKIP() << target.unavailableReason();
    session = &sharedRuns<Runs>(target);
  }

  Runs* session = nullptr;
};

// Makes a self-extracting file with build/meldix-pack; false when the packer
// refuses.
bool packWithMeldixPack(const std::vector<std::string>& options, const std::map<std::string, Bytes>& files, Bytes& sfx,
                        std::string& error);
