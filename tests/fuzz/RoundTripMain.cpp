// A second libFuzzer entry: the fuzzer's bytes are a file, packed by the
// packer's encoder of a method, appended as the only member and extracted
// by the whole program on the in-memory DOS. What comes out must be the file, in
// every mode, with a clean exit. The first byte picks the method, the second
// the command tail.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runbase/Messages.h"
#include "tests/fuzz/FuzzInput.h"
#include "tools/common/Encoders.h"
#include "tools/common/SfxWriter.h"

namespace {

// The verb is the start of the word the program prints for a method, completed by "ing" in the
// expected transcript; its blanks and capitals count.
struct MethodUnderTest {
  uint8_t method;
  const char* verb;
};

const MethodUnderTest METHODS[] = {{1, " extract"}, {2, " Extract"}, {3, " un-Pack"}, {4, "unSqueez"},
                                   {5, "uncrunch"}, {6, "unCrunch"}, {8, "UnCrunch"}, {9, "UnSquash"}};
// Later code tells the modes apart by position in this table, so entries must keep their places.
// The password after /G must equal PASSWORD, with which the data is scrambled.
const char* const TAILS[] = {"", " /T", " /P", " /GSECRET"};
const char PASSWORD[] = "SECRET";
const char NAME[] = "FILE.DAT";

[[noreturn]] void fail(const std::string& what, uint8_t method, const char* tail) {
  std::fprintf(stderr, "meldix round trip, method %d, tail '%s': %s\n", method, tail, what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes are used up as selectors; an input of just those two packs an empty file.
  if (size < 2) return 0;
  const MethodUnderTest& chosen = METHODS[data[0] % (sizeof METHODS / sizeof METHODS[0])];
  const char* tail = TAILS[data[1] % (sizeof TAILS / sizeof TAILS[0])];
  Bytes file(data + 2, data + size);
  Bytes packed = encoderFor(chosen.method)(file);
  // Compares pointers, not text, which works because tail was taken from this same table.
  bool scrambled = tail == TAILS[3];
  if (scrambled) scramble(packed, foldPassword(PASSWORD));
  MemberRecord record;
  record.method = chosen.method;
  record.setName(NAME);
  // Sizes the packed data as stored, after scrambling, while the unpacked size and the CRC
  // describe the plain file.
  record.packedSize = static_cast<uint32_t>(packed.size());
  record.unpackedSize = static_cast<uint32_t>(file.size());
  record.crc = crc16(file);
  record.date = (44 << 9) | (6 << 5) | 15;
  Bytes archive;
  appendMemberHeader(archive, record);
  archive.insert(archive.end(), packed.begin(), packed.end());
  appendEndMarker(archive);

  MemoryDosSetup setup;
  setup.commandTail = tail;
  setup.programPath = FUZZ_PROGRAM_PATH;
  setup.callLimit = FUZZ_CALL_LIMIT;
  std::string error;
  setup.files[FUZZ_PROGRAM_PATH] = *makeSelfExtractingFile(EMBEDDED_STUBS[0], "FUZZ.EXE", archive, error);
  MemoryDosResult result = runFuzzSetup(setup);

  bool testing = tail == TAILS[1];
  bool typing = tail == TAILS[2];
  // The name is printed as a field of 13 bytes filled up with zeros: "FILE.DAT" has 8 characters,
  // so 5 zeros follow.
  std::string announce =
      std::string("\r\n") + chosen.verb + "ing > " + NAME + std::string(13 - (sizeof NAME - 1), '\0');
  // The banner text ends before its 0xFF byte, and one zero byte follows the program path.
  std::string expected = std::string(BANNER, std::strchr(BANNER, '\xFF')) +
                         (testing ? "\r\nTesting: " : "\r\nArchive:  ") + FUZZ_PROGRAM_PATH + std::string(1, '\0') +
                         announce;
  if (testing) expected += " - okay";
  if (typing) expected += "\r\n" + std::string(file.begin(), file.end());
  // Checked first, because a run that was stopped would also fail the later checks and hide the
  // cause.
  if (result.stoppedAtCallLimit) fail("the run did not end", chosen.method, tail);
  if (result.exitCode != 0) fail("exit code " + std::to_string(result.exitCode), chosen.method, tail);
  if (result.standardOutput != expected) fail("the transcript differs", chosen.method, tail);
  bool extracted = !testing && !typing;
  auto made = result.files.find(NAME);
  if (extracted && (made == result.files.end() || made->second != file)) fail("the file differs", chosen.method, tail);
  // The one file allowed is the program itself, which the setup put there.
  if (!extracted && result.files.size() != 1) fail("a file was made", chosen.method, tail);
  return 0;
}
