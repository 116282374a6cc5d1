// meldix-list: reports the layout of self-extracting files without running
// them, optionally decodes every member with the real core, and unwraps the
// bare archive behind the stub.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/common/NameList.h"
#include "tools/common/SfxInspect.h"
#include "tools/common/SfxWriter.h"
#include "tools/common/StubTest.h"
#include "tools/common/ToolSupport.h"

namespace {

// rangesText spells out this many changed places and only counts the rest.
constexpr size_t SHOWN_RANGES = 8;
// An exit status keeps 8 bits, so 256 failures would reach the shell as 0, which means success.
constexpr int MAX_EXIT_CODE = 255;

struct ListOptions {
  bool json = false;
  bool verify = false;
  std::string password;
};

// Everything known about one file, gathered before anything is printed so
// that the text and the JSON forms say the same.
struct FileReport {
  std::string path;
  bool readable = false;
  // Filled by openWholeFile when it fails; inspectFile then returns at once and the fields below
  // keep their defaults.
  std::string readError;
  StubReport stub;
  ArchiveWalk walk;  // with --verify every member carries its decoding
  // Set only after the walk ran with --verify. An unreadable file and one that is no MZ program
  // leave inspectFile earlier, so failures() counts no members for them.
  bool verified = false;
  // Kept apart from walk.findings because judgeStub runs before inspectFile assigns the whole
  // walk, which would overwrite anything stored there.
  std::vector<Finding> stubFindings;
  uint64_t archiveOffset = 0;             // where the walk began
  std::optional<FoundNameList> nameList;  // when the file carries one

  // Notes do not count. A stub with one note and one damage, two damages from the walk and one
  // failed member among three give 1 + 2 + 1 = 4 with --verify, and 3 without it.
  int failures() const {
    if (!readable) return 1;
    int count = 0;
    for (const Finding& finding : stubFindings) count += finding.damage ? 1 : 0;
    for (const Finding& finding : walk.findings) count += finding.damage ? 1 : 0;
    if (verified) {
      // A member that has no decoding at all counts as failed, so a verified file cannot come out
      // sound with a member left unchecked.
      for (const MemberEntry& member : walk.members) count += member.decoding && member.decoding->passed ? 0 : 1;
    }
    return count;
  }
};

void printHelp() {
  std::printf(
      "Usage: meldix-list [OPTION]... SFX...\n"
      "  or:  meldix-list --extract-archive SFX OUT\n"
      "Reports the layout of self-extracting files without running them: the MZ\n"
      "header, the stub compared with this build's 8086 and 386 stubs (and so which\n"
      "processor it needs), and one row per member the stub extracts, found as the\n"
      "stub finds it. Where the next header's place depends on where a member's\n"
      "decoder stops, the member is decoded with the real core; a member found\n"
      "inside another member's packed data is damage.\n"
      "\n"
      "  -t, --verify             also decode every member with the real core, writing\n"
      "                           nothing, and give the stub's verdict for each\n"
      "  -P, --password PASSWORD  the password for scrambled members, as /G gives it\n"
      "                           (-p is the old spelling)\n"
      "  -j, --json               print the reports as a JSON array\n"
      "  -x, --extract-archive    write the bare archive behind the stub of SFX to OUT\n"
      "  -h, --help               show this help and exit\n"
      "  -V, --version            show the version and exit\n"
      "\n"
      "Exit status: 0 when every file is sound; without --verify 1 when any file is\n"
      "damaged; with --verify the number of failures (failed members and damage),\n"
      "at most 255; 2 for a usage error.\n");
}

// Ranges of 3 bytes at 100 and 1 byte at 200 give "100 (3 bytes), 200". With ten ranges the first
// eight are followed by " and 2 more places".
std::string rangesText(const std::vector<ByteRange>& ranges) {
  std::string text;
  for (size_t i = 0; i < ranges.size() && i < SHOWN_RANGES; ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(ranges[i].start);
    if (ranges[i].length > 1) text += " (" + std::to_string(ranges[i].length) + " bytes)";
  }
  if (ranges.size() > SHOWN_RANGES) text += " and " + std::to_string(ranges.size() - SHOWN_RANGES) + " more places";
  return text;
}

// The signature bytes the file has (an empty file has none).
std::string signatureText(const StubReport& stub) {
  std::string text;
  for (uint64_t i = 0; i < sizeof stub.signature && i < stub.fileSize; ++i) {
    // Room for the longest piece: a space, two hex digits and the closing zero byte.
    char byte[4];
    std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", stub.signature[i]);
    text += byte;
  }
  return text;
}

// "this build's 386 stub", or the placeholder that stands for it.
std::string buildStubName(const EmbeddedStub& stub) {
  return std::string("this build's ") + stubCpuName(stub.cpu) + " stub" +
         (stub.isPlaceholder ? " (a placeholder)" : "");
}

// The load image lengths of this build's stubs: of the one the file was
// compared with, or of each.
std::string buildImagesText(const StubReport& stub) {
  // A file matched with one stub is measured against that one alone; without a match, each
  // embedded stub is listed, the words "this build's" standing once at the front.
  if (stub.buildStub != nullptr)
    return buildStubName(*stub.buildStub) + ": " + std::to_string(stub.buildStub->imageLength) + " bytes";
  std::string text;
  for (size_t i = 0; i < EMBEDDED_STUB_COUNT; ++i)
    text += (i == 0 ? "this build's " : ", ") + std::string(stubCpuName(EMBEDDED_STUBS[i].cpu)) +
            " stub: " + std::to_string(EMBEDDED_STUBS[i].imageLength) + " bytes";
  return text;
}

// What the file's stub needs to run, when it is one of this build's.
std::string processorText(const EmbeddedStub& stub) {
  // Tested first because a placeholder carries a processor too and would otherwise be described as
  // a stub that runs on it.
  if (stub.isPlaceholder) return "none: a placeholder, which extracts nothing on DOS";
  return std::string("needs ") + stubCpuNeeds(stub.cpu) +
         (stub.cpu == StubCpu::CPU_8086 ? ": runs on every PC"
                                        : "; on an earlier processor it says so and exits with 1");
}

// Why a file is no MZ program, behind "is" or "the file is".
std::string notMzText(const StubReport& stub) {
  // An empty file has no signature bytes to show, so it needs words of its own. The text has to
  // read on after "is", since extractArchive puts the path and " is " in front of it.
  if (stub.fileSize == 0) return "empty, no MZ program";
  return std::string("no MZ program: ") + (stub.fileSize == 1 ? "its one byte is " : "it begins with ") +
         signatureText(stub);
}

// Both values must be present before either is dereferenced; callers test this first, or go
// through selfTestPasses, which is false when a value is missing. A false result there therefore
// does not by itself mean a failed test.
bool selfTestKnown(const StubReport& stub) { return stub.computedCheck.has_value() && stub.storedCheck.has_value(); }
bool selfTestPasses(const StubReport& stub) { return selfTestKnown(stub) && *stub.computedCheck == *stub.storedCheck; }

// The stub's findings, and where the archive is to be looked for.
uint64_t judgeStub(FileReport& report) {
  const StubReport& stub = report.stub;
  auto add = [&](uint64_t offset, const std::string& message, bool damage) {
    report.stubFindings.push_back(Finding{offset, message, damage, false, std::nullopt});
  };
  uint64_t archiveOffset = stub.archiveOffset;
  // The TRUNCATED and CHANGED cases, and the self-name check below, dereference buildStub, so
  // inspectStub has to set it for TRUNCATED, CHANGED and INTACT. OTHER_STUB names
  // EMBEDDED_STUBS[0] instead.
  switch (stub.verdict) {
    case StubVerdict::NOT_MZ:
      add(0,
          (stub.fileSize == 0 ? "the file is " : "") + notMzText(stub) + "; the stub says \"Bad header signature on\"",
          true);
      break;
    case StubVerdict::TRUNCATED:
      add(stub.fileSize,
          "the file ends at offset " + std::to_string(stub.fileSize) + ", inside the stub (" +
              buildStubName(*stub.buildStub) + " is " + std::to_string(stub.buildStub->fileSize) + " bytes)",
          true);
      break;
    case StubVerdict::OTHER_STUB:
      // This is a note, not damage, so a file with a foreign stub can still count as sound if its
      // archive walks well. The place of the archive is then only an assumption, and the message
      // says which one was made.
      add(0,
          "not made from this build's stubs: its MZ header and load image differ in size; the archive is looked for " +
              std::string(stub.declaredImage ? "behind the load image its MZ header declares"
                                             : "where " + buildStubName(EMBEDDED_STUBS[0]) + " would look") +
              (stub.meldixStub ? "" : "; it is not a MELDIX stub, so its self-test cannot be run"),
          false);
      break;
    case StubVerdict::CHANGED:
      // The change is only a note when the self-test is known and passes. If the test fails or
      // could not be computed, the change is damage. front() needs at least one range, so CHANGED
      // must come with a non-empty changedRanges.
      add(stub.changedRanges.front().start,
          "the stub differs from " + buildStubName(*stub.buildStub) + " in " + std::to_string(stub.changedBytes) +
              (stub.changedBytes == 1 ? " byte, at " : " bytes, at ") + rangesText(stub.changedRanges),
          !selfTestKnown(stub) || !selfTestPasses(stub));
      break;
    case StubVerdict::INTACT: break;
  }
  // Stands behind the switch because it depends on the two check values and not on the verdict: an
  // OTHER_STUB file with both values is judged too. A changed stub whose test fails gets two
  // damage findings, this one and the one above, and so counts twice in failures().
  if (selfTestKnown(stub) && !selfTestPasses(stub)) {
    add(stub.archiveOffset - 2,
        "the stub's self-test fails: it computes " + hex16(*stub.computedCheck) + " where " + hex16(*stub.storedCheck) +
            " is stored; the stub says \"Unpacker has been corrupted!   [" + hex16(*stub.computedCheck) + "]\"",
        true);
  }
  // The self-name is judged only where the stub was matched with one of this build's, since
  // selfNameOffset comes from that stub. It is a note and leaves the failure count alone.
  if ((stub.verdict == StubVerdict::INTACT || stub.verdict == StubVerdict::CHANGED) && !stub.selfNameWellFormed) {
    add(stub.buildStub->selfNameOffset, "the self-name field is not a name, one zero byte and 0xFF fill", false);
  }
  return archiveOffset;
}

FileReport inspectFile(const std::string& path, const ListOptions& options) {
  FileReport report;
  report.path = path;
  // Mapped in place, so that the tool's own memory does not grow with the
  // file; the walk reads the members from the mapping.
  std::optional<WholeFile> file = openWholeFile(path, report.readError);
  if (!file) return report;
  report.readable = true;
  const ByteView bytes = file->bytes();
  report.stub = inspectStub(bytes);
  report.archiveOffset = judgeStub(report);
  // Without an MZ header there is no stub to walk behind, so the member list stays empty and the
  // single damage finding of judgeStub makes the count 1, with or without --verify. A truncated
  // stub does go on to the walk.
  if (report.stub.verdict == StubVerdict::NOT_MZ) return report;
  report.walk = walkAsTheStub(bytes, report.archiveOffset, options.password, options.verify);
  report.verified = options.verify;
  // Comes after the walk because the search takes the walk's result as its input.
  report.nameList = findNameList(bytes, report.walk, options.password);
  // Needs the end marker: an archive that ends properly but holds nothing is reported here, while
  // a walk that found no end marker is not called empty. The finding is damage, so such a file
  // never counts as sound.
  if (report.walk.endFound && report.walk.members.empty()) {
    report.walk.findings.push_back(Finding{report.walk.endOffset,
                                           "the archive holds no member; the stub says \"No matching file(s) found.\"",
                                           true, false, std::nullopt});
  }
  return report;
}

// ---- text ----

void printFindings(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    std::printf("  %s at offset %llu: %s\n", finding.damage ? "damage" : "note",
                static_cast<unsigned long long>(finding.offset), shownText(finding.message).c_str());
  }
}

void printStubText(const FileReport& report) {
  const StubReport& stub = report.stub;
  std::printf("%s: %llu %s\n", shownText(report.path).c_str(), static_cast<unsigned long long>(stub.fileSize),
              stub.fileSize == 1 ? "byte" : "bytes");
  // For a file that is no MZ program the size line is enough; the fields read below describe a
  // header it does not have. The reason follows later among the findings.
  if (stub.verdict == StubVerdict::NOT_MZ) return;
  std::printf("  MZ header     %u bytes\n", stub.headerBytes);
  // "the same" is not compared here: it follows from buildStub being set, that is, from
  // inspectStub having matched the file with one of this build's stubs.
  if (stub.declaredImage) {
    std::printf("  load image    %llu bytes by the MZ header; %s, %s\n",
                static_cast<unsigned long long>(*stub.declaredImage), buildImagesText(stub).c_str(),
                stub.buildStub != nullptr ? "the same" : "different");
  } else {
    std::printf("  load image    not declared by the MZ header; %s\n", buildImagesText(stub).c_str());
  }
  switch (stub.verdict) {
    case StubVerdict::INTACT:
      std::printf("  stub          intact: %s, apart from the self-name field\n",
                  buildStubName(*stub.buildStub).c_str());
      break;
    case StubVerdict::CHANGED:
      std::printf("  stub          changed: %llu %s from %s\n", static_cast<unsigned long long>(stub.changedBytes),
                  stub.changedBytes == 1 ? "byte differs" : "bytes differ", buildStubName(*stub.buildStub).c_str());
      break;
    case StubVerdict::TRUNCATED: std::printf("  stub          cut short\n"); break;
    case StubVerdict::OTHER_STUB:
      std::printf("  stub          not this build's; %s\n",
                  stub.meldixStub ? "a MELDIX stub" : "not a MELDIX stub: its self-test cannot be run");
      break;
    case StubVerdict::NOT_MZ: break;
  }
  // A processor can be named only for a stub known to be this build's; for a truncated or foreign
  // one the line is left out rather than guessed.
  if (stub.verdict == StubVerdict::INTACT || stub.verdict == StubVerdict::CHANGED)
    std::printf("  processor     %s\n", processorText(*stub.buildStub).c_str());
  // With both values the result is shown with its numbers. An intact stub without them is reported
  // as passing because it matches this build's stub apart from the self-name field. In the
  // remaining cases no self-test line is printed.
  if (selfTestKnown(stub)) {
    std::printf("  self-test     %s (computes %s, stored %s)\n", selfTestPasses(stub) ? "passes" : "fails",
                hex16(*stub.computedCheck).c_str(), hex16(*stub.storedCheck).c_str());
  } else if (stub.verdict == StubVerdict::INTACT) {
    std::printf("  self-test     passes, as this build's stub does\n");
  }
  if (stub.verdict == StubVerdict::INTACT || stub.verdict == StubVerdict::CHANGED) {
    std::printf("  self-name     %s\n", escapedText(stub.selfName).c_str());
  }
}

// The characters a text takes on a terminal, as many as its code points.
size_t shownWidth(const std::string& text) {
  // Continuation bytes have 10 as their top two bits and are skipped, so "é.txt" counts as 5
  // although it takes 6 bytes in UTF-8.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string paddedTo(std::string text, size_t width) {
  // Pads by code points because a printf width counts bytes and would leave accented names short.
  // Text that is already wide enough is returned whole, never cut.
  size_t shown = shownWidth(text);
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

// The long name the file's name list gives the member, shown; "" without one.
std::string shownLongName(const FileReport& report, const MemberEntry& member) {
  if (!report.nameList) return "";
  // An empty result means the list has no long name for this member, and the column stays blank
  // for it.
  std::string longName = longPathAt(report.nameList->names, memberPath(member));
  return longName.empty() ? "" : shownText(longName);
}

std::string membersText(size_t count) { return std::to_string(count) + (count == 1 ? " member" : " members"); }

// What the stub does with a folder record: the members behind it go into
// its folder, made where missing; a folder it refuses skips them.
std::string folderRecordText(const FolderEntry& record) {
  // The order of the tests decides the answer: the output folder has no name to refuse, and a
  // refused folder is reported as refused even when no member follows it, since the stub does not
  // make it.
  if (record.path.empty()) return "the output folder itself, for the " + membersText(record.members) + " behind it";
  if (std::optional<std::string> refusal = refusedFolder(record.path))
    return "the stub refuses the folder (" + *refusal + ") and skips the " + membersText(record.members) + " behind it";
  if (record.members == 0) return "no member; the stub makes the empty folder";
  return "the stub makes the folder where it is missing and extracts the " + membersText(record.members) +
         " behind it into it";
}

// The folder records, and what the stubs do with them.
void printFoldersText(const ArchiveWalk& walk) {
  for (const FolderEntry& record : walk.folders) {
    std::printf("  folder %s at offset %llu: %s\n", record.path.empty() ? "(top)" : shownDosPath(record.path).c_str(),
                static_cast<unsigned long long>(record.offset), folderRecordText(record).c_str());
  }
  if (!walk.folders.empty())
    std::printf("  a stub made before folders passes every folder record over and extracts every member flat\n");
}

// With a name list, a column of the long names follows the stored names.
void printMembersText(const FileReport& report, bool verify) {
  const ArchiveWalk& walk = report.walk;
  // The width has to be known before the first row, so the names are measured in a pass of their
  // own, in their shown form: an escaped byte takes four columns, not one. It starts at the width
  // of the heading, which may be longer than the names.
  size_t longWidth = 0;
  if (report.nameList) {
    longWidth = shownWidth("long name");
    for (const MemberEntry& member : walk.members)
      longWidth = std::max(longWidth, shownWidth(shownLongName(report, member)));
  }
  if (!walk.members.empty()) {
    std::string heads = "name";
    // Padded only when another column follows, so that the last column leaves no blanks at the
    // line's end. The rows below pad the name to 12, and this width has to agree with that for the
    // columns to line up.
    if (report.nameList || verify) heads = paddedTo(heads, NAME_FIELD_SIZE - 1);
    if (report.nameList) heads += "  " + (verify ? paddedTo("long name", longWidth) : std::string("long name"));
    if (verify) heads += "  check";
    std::printf("\n  %10s  %-10s  %10s  %10s  %6s  %-10s %-8s  %-4s  %s\n", "offset", "method", "packed", "original",
                "ratio", "date", "time", "crc", heads.c_str());
  }
  for (size_t i = 0; i < walk.members.size(); ++i) {
    const MemberEntry& member = walk.members[i];
    std::string method = std::to_string(member.method) + " " + methodVerb(member.method);
    // A name without its terminator in the header cannot be read as a path, so the raw field is
    // shown escaped, up to its full size.
    std::string name = member.nameEnded ? shownMemberPath(member) : escapedText(member.name, NAME_FIELD_SIZE);
    std::printf("  %10llu  %-10s  %10u  %10u  %6s  %s %s  %s  %-12s",
                static_cast<unsigned long long>(member.headerOffset), method.c_str(), member.packedSize,
                member.unpackedSize, ratioText(member).c_str(), dosDateText(member.date).c_str(),
                dosTimeText(member.time).c_str(), hex16(member.crc).c_str(), name.c_str());
    if (report.nameList) {
      std::string longName = shownLongName(report, member);
      std::printf("  %s", (verify ? paddedTo(longName, longWidth) : longName).c_str());
    }
    // decoding is optional, so it is tested before use. A member without one gets an empty check
    // column here, yet failures() still counts it.
    if (verify && member.decoding) {
      std::printf("  %s%s", member.decoding->passed ? "" : "FAILED: ", member.decoding->text.c_str());
    }
    std::printf("\n");
  }
  std::printf("\n");
  if (walk.endFound) {
    std::printf("  end marker at offset %llu; %llu trailing bytes behind it\n",
                static_cast<unsigned long long>(walk.endOffset), static_cast<unsigned long long>(walk.trailingBytes));
  } else {
    std::printf("  no end marker\n");
  }
  printFoldersText(walk);
  if (report.nameList) {
    const size_t count = report.nameList->names.size();
    std::printf("  name list at offset %llu: %zu long %s, which meldix-unpack gives the files\n",
                static_cast<unsigned long long>(report.nameList->headerOffset), count, count == 1 ? "name" : "names");
  }
}

void printText(const FileReport& report, const ListOptions& options) {
  if (!report.readable) {
    std::printf("%s: %s\n", shownText(report.path).c_str(), shownText(report.readError).c_str());
    return;
  }
  printStubText(report);
  // A file that is no MZ program was never walked, so an archive offset or a member table would
  // suggest a search that did not take place. The findings and the totals line still follow, with
  // 0 members.
  if (report.stub.verdict != StubVerdict::NOT_MZ) {
    std::printf("  archive       at offset %llu\n", static_cast<unsigned long long>(report.archiveOffset));
  }
  if (report.stub.verdict != StubVerdict::NOT_MZ) printMembersText(report, options.verify);
  printFindings(report.stubFindings);
  printFindings(report.walk.findings);
  // The sizes of single members fit 32 bits but their sum may not: two members of 3,000,000,000
  // bytes make 6,000,000,000, past the limit of 4,294,967,295.
  uint64_t packed = 0, original = 0;
  for (const MemberEntry& member : report.walk.members) {
    packed += member.packedSize;
    original += member.unpackedSize;
  }
  std::printf("  %zu %s, %llu bytes packed from %llu", report.walk.members.size(),
              report.walk.members.size() == 1 ? "member" : "members", static_cast<unsigned long long>(packed),
              static_cast<unsigned long long>(original));
  if (options.verify) std::printf("; %d %s", report.failures(), report.failures() == 1 ? "failure" : "failures");
  std::printf("\n");
}

// ---- JSON ----

// A JSON string of bytes, in plain ASCII. Archive names are taken byte for
// byte as code points (so 0xE9 becomes \u00e9); host paths and texts are
// read as UTF-8, and a byte that is no part of a valid sequence becomes
// U+FFFD, so that the output is valid UTF-8 whatever the host path holds.
std::string jsonFindings(const std::vector<Finding>& first, const std::vector<Finding>& second) {
  std::string text = "[";
  // Runs on across both lists, so the comma comes out right when the first list is empty or the
  // second one is.
  bool any = false;
  for (const std::vector<Finding>* findings : {&first, &second}) {
    for (const Finding& finding : *findings) {
      text += std::string(any ? ", " : "") + "{\"offset\": " + std::to_string(finding.offset) +
              ", \"damage\": " + (finding.damage ? "true" : "false") +
              ", \"message\": " + jsonString(finding.message, false) + "}";
      any = true;
    }
  }
  return text + "]";
}

std::string jsonStub(const StubReport& stub) {
  std::string text = "{\"verdict\": \"" + std::string(stubVerdictName(stub.verdict)) + "\"";
  text += ", \"signature\": \"" + signatureText(stub) + "\"";
  // Such a file gets an object with just the verdict and the signature, so a reader of the JSON
  // has to check the verdict before it looks for the other keys.
  if (stub.verdict == StubVerdict::NOT_MZ) return text + "}";
  text += ", \"headerBytes\": " + std::to_string(stub.headerBytes);
  text +=
      ", \"declaredImageLength\": " + (stub.declaredImage ? std::to_string(*stub.declaredImage) : std::string("null"));
  // May be null, for a file matched with none of this build's stubs; the values taken from it then
  // become JSON null, so the keys stay present.
  const EmbeddedStub* build = stub.buildStub;
  text += ", \"buildImageLength\": " + (build ? std::to_string(build->imageLength) : std::string("null"));
  text += ", \"stubCpu\": " + (build ? "\"" + std::string(stubCpuName(build->cpu)) + "\"" : std::string("null"));
  // buildStub alone is not enough: a truncated stub has one too, but its processor is given as
  // null, just as the text report leaves that line out.
  text += ", \"processor\": " + (build && (stub.verdict == StubVerdict::INTACT || stub.verdict == StubVerdict::CHANGED)
                                     ? jsonString(processorText(*build), false)
                                     : std::string("null"));
  text += ", \"meldixStub\": " + std::string(stub.meldixStub ? "true" : "false");
  text += ", \"changedBytes\": " + std::to_string(stub.changedBytes) + ", \"changedRanges\": [";
  for (size_t i = 0; i < stub.changedRanges.size(); ++i) {
    text += std::string(i == 0 ? "" : ", ") + "{\"offset\": " + std::to_string(stub.changedRanges[i].start) +
            ", \"length\": " + std::to_string(stub.changedRanges[i].length) + "}";
  }
  // The true flag marks bytes taken from the file itself, which need not be UTF-8; host paths and
  // messages are passed with false.
  text += "], \"selfName\": " + jsonString(stub.selfName, true);
  text += ", \"selfNameWellFormed\": " + std::string(stub.selfNameWellFormed ? "true" : "false");
  text += ", \"selfTest\": ";
  // Takes one of three forms: an object with both values and the result, an object with only
  // "passes" for an intact stub without values, or null when nothing is known. The text report
  // makes the same distinction.
  if (selfTestKnown(stub)) {
    text += "{\"computed\": \"" + hex16(*stub.computedCheck) + "\", \"stored\": \"" + hex16(*stub.storedCheck) +
            "\", \"passes\": " + (selfTestPasses(stub) ? "true" : "false") + "}";
  } else {
    text += stub.verdict == StubVerdict::INTACT ? "{\"passes\": true}" : "null";
  }
  return text + "}";
}

std::string jsonReport(const FileReport& report, const ListOptions& options) {
  std::string text = "{\"file\": " + jsonString(report.path, false);
  // The 1 is written out here and has to stay equal to what failures() returns for an unreadable
  // file, because main adds that to the exit status.
  if (!report.readable) return text + ", \"error\": " + jsonString(report.readError, false) + ", \"failures\": 1}";
  text += ", \"size\": " + std::to_string(report.stub.fileSize);
  text += ", \"stub\": " + jsonStub(report.stub);
  text += ", \"archiveOffset\": " + std::to_string(report.archiveOffset);
  text += ", \"members\": [";
  for (size_t i = 0; i < report.walk.members.size(); ++i) {
    const MemberEntry& member = report.walk.members[i];
    // Left unescaped, unlike the long name in the text report; an empty string stands for a member
    // without a long name.
    const std::string longName = report.nameList ? longPathAt(report.nameList->names, memberPath(member)) : "";
    text += std::string(i == 0 ? "\n    " : ",\n    ") + memberJson(member, options.verify, longName);
  }
  text += "]";
  text += ", \"folders\": [";
  for (size_t i = 0; i < report.walk.folders.size(); ++i) {
    const FolderEntry& record = report.walk.folders[i];
    // Asked again here rather than stored in the record, with the same function the text report
    // uses, so that both forms agree on which folders the stub skips.
    std::optional<std::string> refusal = refusedFolder(record.path);
    text += std::string(i == 0 ? "" : ", ") + "{\"offset\": " + std::to_string(record.offset) +
            ", \"path\": " + jsonString(record.path, true) + ", \"members\": " + std::to_string(record.members) +
            ", \"refused\": " + (refusal ? jsonString(*refusal, true) : std::string("null")) + "}";
  }
  text += "]";
  text += ", \"nameList\": " + (report.nameList
                                    ? "{\"offset\": " + std::to_string(report.nameList->headerOffset) +
                                          ", \"longNames\": " + std::to_string(report.nameList->names.size()) + "}"
                                    : std::string("null"));
  text += ", \"endMarker\": ";
  text += report.walk.endFound ? "{\"offset\": " + std::to_string(report.walk.endOffset) +
                                     ", \"trailingBytes\": " + std::to_string(report.walk.trailingBytes) + "}"
                               : std::string("null");
  text += ", \"findings\": " + jsonFindings(report.stubFindings, report.walk.findings);
  text += ", \"failures\": " + std::to_string(report.failures());
  return text + "}";
}

// ---- extracting the archive ----

int extractArchive(const std::string& sfxPath, const std::string& outPath) {
  // Comes before anything is opened or created, so that an OUT naming the SFX itself is refused
  // while the input is still untouched.
  refuseOutputAmongInputs(outPath, {sfxPath});
  std::string error;
  std::optional<WholeFile> file = openWholeFile(sfxPath, error);
  if (!file) failTool(error);
  const ByteView bytes = file->bytes();
  StubReport stub = inspectStub(bytes);
  // Only this verdict stops the extraction outright. A changed or foreign stub goes on, with the
  // offset that inspectStub found for it, and no self-test is asked for.
  if (stub.verdict == StubVerdict::NOT_MZ) failTool(sfxPath + " is " + notMzText(stub));
  // subspan needs an offset no greater than the size, so this test has to come first. An offset
  // equal to the size passes and gives an archive of zero bytes; one byte more ends here, before
  // an output file is created.
  if (stub.archiveOffset > bytes.size()) {
    failTool(sfxPath + " ends at offset " + std::to_string(bytes.size()) +
             ", before the archive would start at offset " + std::to_string(stub.archiveOffset));
  }
  // Written from the mapping, not from a copy.
  const ByteView archive = bytes.subspan(static_cast<size_t>(stub.archiveOffset));
  AtomicFile out;
  // The chain stops at the first step that fails, so commit is reached only after the whole
  // archive was written, and error holds the reason of the step that stopped it.
  if (!out.create(outPath, error) || !out.writeAt(0, archive.data(), archive.size(), error) ||
      !out.commit(WrittenFileCheck(), error))
    failTool(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to stay the first call: a file opened while descriptor 0, 1 or 2 is closed would take that
  // number, and the report would be printed into it.
  openStandardDescriptors();
  useUtf8Text(argc, argv);
  // Set before the options are parsed, because a usage error or --version already prints the name.
  setToolName("meldix-list");
  ListOptions options;
  bool extract = false;
  // Kept apart from the password's text so that -P with an empty argument still counts as given,
  // both for the check of the password and for the refusal with --extract-archive.
  bool havePassword = false;
  static const struct option LONG_OPTIONS[] = {{"json", no_argument, nullptr, 'j'},
                                               {"verify", no_argument, nullptr, 't'},
                                               {"password", required_argument, nullptr, 'p'},
                                               {"extract-archive", no_argument, nullptr, 'x'},
                                               {"help", no_argument, nullptr, 'h'},
                                               {"version", no_argument, nullptr, 'V'},
                                               {nullptr, 0, nullptr, 0}};
  // Silences getopt's own messages; failOption words them instead. The leading ':' in the option
  // string below makes a missing argument come back as ':' and not as '?', which failOption relies
  // on to tell the two errors apart.
  opterr = 0;
  int option;
  while ((option = getopt_long(argc, argv, ":jtp:P:xhV", LONG_OPTIONS, nullptr)) != -1) {
    switch (option) {
      case 'j': options.json = true; break;
      case 't': options.verify = true; break;
      case 'p':  // the old spelling of -P
      case 'P':
        options.password = optarg;
        havePassword = true;
        break;
      case 'x': extract = true; break;
      // Acts as soon as it is met, so the words behind it are not looked at, while a bad option in
      // front of it has already ended the run with status 2.
      case 'h': printHelp(); return 0;
      case 'V': printVersion(); return 0;
      default: failOption(option, optopt, argv[optind - 1]);
    }
  }
  // By default getopt_long moves the operands behind the options, so "a.exe -t" and "-t a.exe"
  // give the same list once the loop is done.
  std::vector<std::string> paths(argv + optind, argv + argc);
  if (extract) {
    if (paths.size() != 2) failUsage("--extract-archive takes SFX and OUT");
    // Options that would have no effect on an extraction are refused rather than ignored.
    if (options.json || options.verify || havePassword) failUsage("--extract-archive takes no other option");
    return extractArchive(paths[0], paths[1]);
  }
  if (paths.empty()) failUsage("no SFX given");
  std::string reason;
  // Checked before the first file is opened, so a password that cannot be used is a usage error
  // and leaves no partial report on standard output.
  if (havePassword && !passwordFitsCommandLine(options.password, reason)) failUsage(reason);
  // An overlong password is no error: the run goes on after the warning, which goes to standard
  // error and so does not disturb the JSON.
  if (options.password.size() > MAX_PASSWORD_CHARACTERS) {
    warnTool("only the first " + std::to_string(MAX_PASSWORD_CHARACTERS) +
             " characters of the password count, as in the stub");
  }
  // Summed over the files. One that cannot be read adds 1 and the loop goes on with the next.
  int failures = 0;
  if (options.json) std::printf("[");
  for (size_t i = 0; i < paths.size(); ++i) {
    FileReport report = inspectFile(paths[i], options);
    // The reason goes to standard error as well as into the report, so it is still seen when
    // standard output is sent to a file or a pipe.
    if (!report.readable) warnTool(report.readError);
    if (options.json) {
      std::printf("%s%s", i == 0 ? "\n  " : ",\n  ", jsonReport(report, options).c_str());
    } else {
      if (i != 0) std::printf("\n");
      printText(report, options);
    }
    failures += report.failures();
  }
  if (options.json) std::printf("\n]\n");
  // With --verify, 3 failures exit with 3 and 300 with 255. Without it the count shrinks to 0 or
  // 1, so that 2 keeps its meaning of a usage error; under --verify a 2 may also be two failures.
  if (options.verify) return std::min(failures, MAX_EXIT_CODE);
  return failures == 0 ? 0 : 1;
}
