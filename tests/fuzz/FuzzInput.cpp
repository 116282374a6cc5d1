/*
 * Turns fuzz bytes into a setup of the in-memory DOS, runs it and reports what is wrong as lines
 * of text, an empty list meaning that nothing was found. One result is judged by itself, then
 * against a twin with a small output buffer, a twin on the general LZW decoder, and a run cut off
 * halfway. The decoder table area and the fast path switch are globals that the runs share, so
 * runs must follow one another. The cut run and the call-by-call comparison need a setup that
 * records calls.
 */
#include "tests/fuzz/FuzzInput.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "decode/TableArea.h"
#include "decode/lzwpath/LzwFastPath.h"
#include "tests/fuzz/CountedMessages.h"
#include "tools/common/SfxWriter.h"

// The order is part of the input format: MakeCorpus.cpp names positions 0 and 3, and a changed
// order or count gives stored inputs another tail.
const std::vector<std::string> FUZZ_COMMAND_TAILS = {"", " /T", " /P", " /GSECRET", " *.TXT", " /R"};

MemoryDosSetup fuzzSetup(const uint8_t* data, size_t size) {
  MemoryDosSetup setup;
  // The size is tested first because an empty input has no byte to read. A first byte of 9 picks 9
  // % 6 = 3, the password tail.
  setup.commandTail = size == 0 ? "" : FUZZ_COMMAND_TAILS[data[0] % FUZZ_COMMAND_TAILS.size()];
  setup.programPath = FUZZ_PROGRAM_PATH;
  setup.callLimit = FUZZ_CALL_LIMIT;
  setup.diskSpace = FUZZ_DISK_SPACE;
  setup.standardOutputSpace = FUZZ_STANDARD_OUTPUT_SPACE;
  setup.devices = {FUZZ_DRIVER_DEVICE};
  std::vector<uint8_t> archive;
  if (size > 1) archive.assign(data + 1, data + size);
  std::string error;
  // The program is itself one of the setup's files, so faultsOfRun also checks that the run leaves
  // it in place and unchanged.
  setup.files[FUZZ_PROGRAM_PATH] = *makeSelfExtractingFile(EMBEDDED_STUBS[0], "FUZZ.EXE", archive, error);
  return setup;
}

MemoryDosResult runFuzzSetup(const MemoryDosSetup& setup) {
  std::memset(&tableArea, 0xFF, sizeof tableArea);
  return runOnMemoryDos(setup);
}

namespace {

// Changes ASCII letters only, 'a' (0x61) to 'A' (0x41); bytes from 0x80 on stay as they are.
std::string upperCase(std::string text) {
  for (char& character : text) {
    if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 0x20);
  }
  return text;
}

// Whether a file the run made is a plain name in the current directory.
bool isPlainName(const std::string& name) {
  // Kept in upper case, since the name is raised before it is compared.
  static const char* const DEVICES[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  // Twelve characters are room for eight, a dot and three.
  if (name.empty() || name.size() > 12 || name == "." || name == "..") return false;
  for (unsigned char character : name) {
    // The colon keeps out drive letters. Read as unsigned, bytes from 0x80 on pass; as negative
    // values they would fall below 0x20.
    if (character < 0x20 || character == 0x7F || character == '\\' || character == '/' || character == ':')
      return false;
  }
  // DOS finds a device whatever the extension, so "con.txt" is cut and raised to "CON" and
  // refused.
  std::string base = upperCase(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();  // DOS pads names with blanks
  for (const char* device : DEVICES) {
    if (base == device) return false;
  }
  return true;
}

// Whether a path the run made is plain names parted by backslashes: files
// and folders below the current directory, in folders of the archive's.
bool isPlainPath(const std::string& path) {
  // "DATA\LEVELS\L.DAT" is checked as DATA, LEVELS and L.DAT. A leading or doubled backslash
  // leaves an empty piece, which isPlainName refuses, as it does "..".
  size_t start = 0;
  for (size_t end = path.find('\\'); end != std::string::npos; end = path.find('\\', start)) {
    if (!isPlainName(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return isPlainName(path.substr(start));
}

}  // namespace

std::vector<std::string> faultsOfRun(const MemoryDosSetup& setup, const MemoryDosResult& result) {
  std::vector<std::string> faults;
  if (result.stoppedAtCallLimit)
    faults.push_back("the run did not end within " + std::to_string(setup.callLimit) + " DOS calls");
  if (result.exitCode < 0 || result.exitCode > 255) faults.push_back("the run ended without an exit code");
  if (!result.deviceOutput.empty()) faults.push_back("data went into the device " + std::string(FUZZ_DRIVER_DEVICE));
  bool toStdout = setup.commandTail.find("/P") != std::string::npos;
  bool testOnly = setup.commandTail.find("/T") != std::string::npos;
  // Under /P the members' own bytes are on standard output and could pass for messages, so the
  // count proves nothing there.
  if (!toStdout && !result.stoppedAtCallLimit) {
    size_t counted = countedMessages(result.standardOutput);
    // The exit code is one byte and stays at its top: 300 counted messages must give 255.
    size_t expected = counted > 255 ? 255 : counted;
    if (static_cast<size_t>(result.exitCode) != expected) {
      faults.push_back("exit code " + std::to_string(result.exitCode) + " but " + std::to_string(counted) +
                       " counted messages");
    }
  }
  for (const auto& [path, bytes] : result.files) {
    auto given = setup.files.find(path);
    // Existing files are looked up before the path is judged, because the program's own path has a
    // drive letter and would fail isPlainPath.
    if (given != setup.files.end()) {
      if (bytes != given->second) faults.push_back("the existing file " + path + " changed");
    } else if (toStdout || testOnly) {
      faults.push_back("a file was made under /P or /T: " + path);
    } else if (!isPlainPath(path)) {
      faults.push_back("a file was made outside the output folder: " + path);
    }
  }
  for (const std::string& folder : result.madeFolders) {
    if (toStdout || testOnly) faults.push_back("a folder was made under /P or /T: " + folder);
    if (!isPlainPath(folder)) faults.push_back("a folder was made outside the output folder: " + folder);
  }
  // The loop over the result's files cannot notice a file that was deleted, so the setup's files
  // are walked as well.
  for (const auto& [path, bytes] : setup.files) {
    if (result.files.count(path) == 0) faults.push_back("the existing file " + path + " is gone");
  }
  return faults;
}

MemoryDosSetup smallBufferSetup(const MemoryDosSetup& setup) {
  MemoryDosSetup small = setup;
  // A paragraph is 16 bytes, so 16 of them leave a largest block of 256 bytes.
  small.largestBlockParagraphs = FUZZ_SMALL_BUFFER_PARAGRAPHS;
  return small;
}

namespace {

// Endings that stop the run in the middle of a member, with what the output
// buffer holds not written: a smaller buffer has written more of it by then.
const std::string MID_MEMBER_ENDINGS[] = {"\r\nAbort: Stack overflow", "\a - ERROR: invalid file codes"};
// Accepted as the small-buffer run's ending when the other run stopped in the middle of a member.
// It is compared byte for byte, bells and line ends included.
const std::string DISK_FULL = "\a - error writing file, or disk full (F).\r\n\a";

// Without the size test the subtraction would wrap around and compare would throw.
bool endsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// True only for a strictly shorter prefix. The size test also keeps std::equal from reading past
// the end of the longer one.
bool isPrefixOf(const MemoryDosBytes& shorter, const MemoryDosBytes& longer) {
  return shorter.size() < longer.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

}  // namespace

std::vector<std::string> differencesBetween(const MemoryDosResult& run, const MemoryDosResult& smallBufferRun) {
  std::vector<std::string> differences;
  const std::string& output = run.standardOutput;
  const std::string& smallOutput = smallBufferRun.standardOutput;
  // Ended in the middle of a member, the small-buffer run may have typed more
  // of that member, right in front of the ending, or have filled the disk
  // with it before the decoder came to the end.
  std::string midMemberEnding;
  // Neither ending is the tail of the other, so at most one matches; with no match the string
  // stays empty and no allowance is made below.
  for (const std::string& ending : MID_MEMBER_ENDINGS) {
    if (endsWith(output, ending)) midMemberEnding = ending;
  }
  size_t kept = output.size() - midMemberEnding.size();
  // If the run wrote "AB" and the ending, a small-buffer run of "ABCD" and the same ending is
  // accepted: kept is 2 and both start with "AB". The length test keeps the ending from
  // overlapping the kept part.
  bool typedMore = !midMemberEnding.empty() && smallOutput.compare(0, kept, output, 0, kept) == 0 &&
                   smallOutput.size() >= kept + midMemberEnding.size() &&
                   (endsWith(smallOutput, midMemberEnding) || endsWith(smallOutput, DISK_FULL));
  if (output != smallOutput && !typedMore) {
    // Ends at the first unequal byte, or at the shorter length when one output is the start of the
    // other.
    size_t at = 0;
    while (at < output.size() && at < smallOutput.size() && output[at] == smallOutput[at]) ++at;
    differences.push_back("with a small output buffer standard output differs from byte " + std::to_string(at) + " on");
  }
  if (run.exitCode != smallBufferRun.exitCode) {
    differences.push_back("with a small output buffer the exit code is " + std::to_string(smallBufferRun.exitCode) +
                          " instead of " + std::to_string(run.exitCode));
  }
  // Likewise the file being written may hold more with the small buffer.
  size_t longer = 0;
  for (const auto& [path, bytes] : run.files) {
    auto small = smallBufferRun.files.find(path);
    if (small == smallBufferRun.files.end()) {
      differences.push_back("with a small output buffer there is no file " + path);
    } else if (small->second != bytes) {
      // Only one file can be in the middle of being written when a run stops, so one longer file
      // is forgiven and a second is reported. The counter comes last in the condition, so that
      // files failing the other tests do not use up the allowance.
      if (!midMemberEnding.empty() && isPrefixOf(bytes, small->second) && ++longer == 1) continue;
      differences.push_back("with a small output buffer the file " + path + " differs");
    }
  }
  for (const auto& [path, bytes] : smallBufferRun.files) {
    if (run.files.count(path) == 0) differences.push_back("only with a small output buffer there is a file " + path);
  }
  return differences;
}

MemoryDosResult runWithGeneralLzwDecoder(const MemoryDosSetup& setup) {
  lzwFastPathEnabled = false;
  MemoryDosResult result = runFuzzSetup(setup);
  // Must be switched on again, or later runs would use the general decoder too and the comparison
  // would compare it with itself.
  lzwFastPathEnabled = true;
  return result;
}

// Unlike the small-buffer comparison this one forgives nothing, since both runs have the same
// setup. The fast path run comes first; the messages give its values "instead of" the general
// run's.
std::vector<std::string> differencesFromGeneralDecoder(const MemoryDosResult& run, const MemoryDosResult& generalRun) {
  std::vector<std::string> differences;
  const std::string& output = run.standardOutput;
  const std::string& general = generalRun.standardOutput;
  if (output != general) {
    size_t at = 0;
    while (at < output.size() && at < general.size() && output[at] == general[at]) ++at;
    differences.push_back("against the general LZW decoder standard output differs from byte " + std::to_string(at) +
                          " on");
  }
  if (run.exitCode != generalRun.exitCode) {
    differences.push_back("against the general LZW decoder the exit code is " + std::to_string(run.exitCode) +
                          " instead of " + std::to_string(generalRun.exitCode));
  }
  if (run.files != generalRun.files) differences.push_back("against the general LZW decoder the files differ");
  for (const auto& [path, times] : generalRun.times) {
    auto found = run.times.find(path);
    if (found == run.times.end() || found->second.stamped != times.stamped || found->second.date != times.date ||
        found->second.time != times.time) {
      differences.push_back("against the general LZW decoder the date stamp of " + path + " differs");
    }
  }
  // The message names only the call counts, so two equal numbers in it mean that the read sizes
  // differ.
  if (run.callCount != generalRun.callCount || run.readSizes != generalRun.readSizes) {
    differences.push_back("against the general LZW decoder the DOS calls differ: " + std::to_string(run.callCount) +
                          " instead of " + std::to_string(generalRun.callCount));
  }
  for (size_t i = 0; i < run.calls.size() && i < generalRun.calls.size(); ++i) {
    const MemoryDosCallRecord& a = run.calls[i];
    const MemoryDosCallRecord& b = generalRun.calls[i];
    if (a.call != b.call || a.handle != b.handle || a.path != b.path || a.fromBlock != b.fromBlock) {
      differences.push_back("against the general LZW decoder DOS call " + std::to_string(i) + " differs");
      // One extra or missing call shifts all that follow, so only the first difference is
      // reported.
      break;
    }
  }
  return differences;
}

std::vector<std::string> faultsOfCutRun(const MemoryDosSetup& setup, const MemoryDosResult& fullRun) {
  std::vector<std::string> faults;
  // With fewer than two recorded calls the limit would be 0; a setup that records none also ends
  // here, without faults.
  if (fullRun.calls.size() < 2 || fullRun.stoppedAtCallLimit) return faults;
  MemoryDosSetup cut = setup;
  cut.recordCalls = false;
  // Of 1001 calls the first 500, numbers 0 to 499, still work, and calls[500] is the first to
  // fail. The limit is below the number of records, so the index further down is valid.
  const size_t limit = fullRun.calls.size() / 2;
  cut.callLimit = static_cast<uint32_t>(limit);
  MemoryDosResult result = runFuzzSetup(cut);
  const std::string where = "with every call from call " + std::to_string(limit) + " on failing, ";
  // Here stopping at the limit is what must happen: up to that point the run repeats the full one,
  // which went on to make more calls.
  if (!result.stoppedAtCallLimit) faults.push_back(where + "the run made no call past the limit");
  if (result.exitCode < 0 || result.exitCode > 255) faults.push_back(where + "the run ended without an exit code");
  if (result.standardOutput != fullRun.standardOutput.substr(0, fullRun.calls[limit].outputBefore))
    faults.push_back(where + "standard output is not what the full run wrote before that call");
  // DOS names are case-insensitive: a later member of the full run may have
  // replaced the file under another case of its name.
  std::set<std::string> made;
  for (const auto& [path, bytes] : setup.files) made.insert(upperCase(path));
  for (const auto& [path, bytes] : fullRun.files) made.insert(upperCase(path));
  // Only names are compared, not contents, as a file may have been cut short when the calls began
  // to fail.
  for (const auto& [path, bytes] : result.files) {
    if (made.count(upperCase(path)) == 0)
      faults.push_back(where + "the run made a file the full run does not make: " + path);
  }
  return faults;
}

// The reverse of how fuzzSetup splits an input: the selector first, then the archive, which may be
// empty.
std::vector<uint8_t> fuzzInput(uint8_t tailSelector, const std::vector<uint8_t>& archive) {
  std::vector<uint8_t> input(archive.size() + 1);
  input[0] = tailSelector;
  std::copy(archive.begin(), archive.end(), input.begin() + 1);
  return input;
}
