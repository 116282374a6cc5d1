// meldix-unpack: extracts, lists or tests the members of a self-extracting
// file (or of the bare archive behind its stub) on a host, with the
// conventions of the host's own archivers. The archive is walked by the real
// core's member loop on the in-memory DOS, as the stub extracts it, and each
// member is decoded once inside that walk, so that it extracts exactly what
// the stub extracts, into files that carry a member's name only once its CRC
// matched.
#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/MemberHeader.h"
#include "platform/host/HostFileTime.h"
#include "platform/host/HostPaths.h"
#include "tools/common/NameList.h"
#include "tools/common/OutputFolder.h"
#include "tools/common/SfxInspect.h"
#include "tools/common/SfxWriter.h"
#include "tools/common/StubTest.h"
#include "tools/common/ToolConsole.h"
#include "tools/common/ToolFiles.h"
#include "tools/common/ToolSupport.h"
#include "tools/unpack/BackgroundWriter.h"
#include "tools/unpack/Question.h"
#include "tools/unpack/TextLines.h"

namespace {

enum class Mode : uint8_t { EXTRACT, LIST, TEST, TO_STDOUT };
enum class Overwrite : uint8_t { ASK, ALWAYS, NEVER };
// -u takes a member when its file is missing or older, -f only when older.
enum class Refresh : uint8_t { EVERY, UPDATE, FRESHEN };

struct Options {
  Mode mode = Mode::EXTRACT;
  bool modeGiven = false;
  bool verbose = false;
  bool json = false;
  bool quiet = false;
  bool lowercase = false;
  bool longNames = true;        // from the name list, where the file holds one
  bool longNamesGiven = false;  // --long-names or --dos-names said so
  bool keepBroken = false;
  Overwrite overwrite = Overwrite::ASK;
  bool overwriteGiven = false;
  std::string directory = ".";
  std::string password;
  bool havePassword = false;
  std::string path;
  std::vector<std::string> patterns;
  std::vector<std::string> excluded;  // -x
  bool caseSensitive = false;         // -C
  bool namesOnly = false;             // -1
  bool leaveTimes = false;            // -m
  bool text = false;                  // -a
  Refresh refresh = Refresh::EVERY;
};

// A file of more bytes than this shows a progress line on a terminal.
constexpr uint64_t PROGRESS_FROM_BYTES = 4u << 20;
// What a failure that a missing or wrong password explains says at its end.
const char PASSWORD_HINT[] = ": damaged, or the password is missing or wrong";

void printHelp() {
  std::printf(
      "Usage: meldix-unpack [OPTION]... FILE [NAME]...\n"
      "Extracts the members of a self-extracting file (or of the bare archive behind\n"
      "its stub) as its stub would, into the current folder or DIR. NAMEs are shell\n"
      "patterns (*, ?, [...]) matched against the stored and long names without regard\n"
      "to case (with -C, with regard to it); without NAME every member is taken.\n"
      "FILE - reads the file from standard input; a quoted shell pattern as FILE\n"
      "stands for every file it matches, each headed by its name in lists.\n"
      "\n"
      "  -d, --directory=DIR   extract into DIR, made with its parents when missing\n"
      "  -l, --list            list the members: size, packed size, ratio, method,\n"
      "                        date and time, name; with -v also CRC-16 and offset\n"
      "  -1, --names-only      list the members' names alone, one a line\n"
      "      --json            the list as JSON\n"
      "  -t, --test            decode every member and check its CRC; write nothing\n"
      "  -p, --stdout          write the members' data alone to standard output\n"
      "  -o, --overwrite       replace existing files without asking\n"
      "  -n, --no-overwrite    keep every existing file\n"
      "  -u, --update          take a member only when its file is missing or older,\n"
      "                        replacing an older one without asking\n"
      "  -f, --freshen         take a member only when its file exists and is older\n"
      "  -x, --exclude=PATTERN leave out the members PATTERN matches (repeatable)\n"
      "  -T, --names-from=LIST the NAMEs from the file LIST, one a line\n"
      "  -C, --case-sensitive  match NAMEs and PATTERNs with regard to case\n"
      "  -m, --leave-times     give the files the time of writing, not the stored one\n"
      "  -a, --text            members that hold text with CR LF line ends get LF ones\n"
      "  -P, --password=PW     descramble with PW, as the stub's /G does\n"
      "  -L, --lowercase       give the files lower-case names\n"
      "      --dos-names       keep the DOS names where the file carries a name list\n"
      "      --long-names      the long names back from the name list that\n"
      "                        meldix-pack -8 -L packs (the default); the list itself\n"
      "                        is then written only when a NAME names it\n"
      "      --keep-broken     keep a failed member's data under its name\n"
      "  -q, --quiet           report only errors\n"
      "  -v, --verbose         with -l (alone it means -l): also CRC-16 and offset\n"
      "  -h, --help            show this help and exit\n"
      "  -V, --version         show the version and exit\n"
      "\n"
      "Without -o or -n an existing file is asked about: [y]es, [n]o, [A]ll, [N]one,\n"
      "[r]ename, the answers read from standard input (yes | meldix-unpack ...); at\n"
      "the end of input it is kept, and from no terminal that counts as a failure.\n"
      "Exit status: 0 when every selected member is fine, 1 when any failed, 2 for a\n"
      "usage error or an unreadable FILE.\n");
}

// ---- messages and the progress line ----

struct Report {
  bool quiet = false;
  int failures = 0;
  bool progressShown = false;  // a progress line stands on the terminal

  void clearProgress() {
    if (!progressShown) return;
    std::fputs("\r\033[K", stderr);
    progressShown = false;
  }
  // One LF line on standard error: "meldix-unpack: NAME: what".
  void say(const std::string& name, const std::string& what) {
    clearProgress();
    std::fprintf(stderr, "%s: %s: %s\n", toolName().c_str(), name.c_str(), what.c_str());
  }
  void fail(const std::string& name, const std::string& what) {
    ++failures;
    say(name, what);
  }
  void note(const std::string& name, const std::string& what) {
    if (!quiet) say(name, what);
  }
};

Report report;

// How far through FILE the work is, updated in place on a terminal: the
// offset the core has read to, or while a member is extracted its share of
// its packed data by its output against its original size.
class Progress {
 public:
  Progress(bool shown, uint64_t fileSize) : shown_(shown), fileSize_(fileSize) {}
  void beginMember(const MemberEntry& member, const std::string& name) {
    inMember_ = true;
    dataStart_ = member.dataStart;
    packedSize_ = member.packedSize;
    unpackedSize_ = member.unpackedSize;
    name_ = name;
    written_ = 0;
    showAt(member.dataStart);
  }
  void advance(uint64_t bytes) {
    if (!shown_ || !inMember_) return;
    written_ += bytes;
    double share = unpackedSize_ == 0 ? 1.0 : std::min(1.0, double(written_) / unpackedSize_);
    showAt(dataStart_ + static_cast<uint64_t>(share * packedSize_));
  }
  void showAt(uint64_t offset) {
    if (!shown_) return;
    int percent = static_cast<int>(std::min<uint64_t>(100, 100 * offset / fileSize_));
    if (percent == percent_ && report.progressShown) return;
    percent_ = percent;
    std::fprintf(stderr, "\r%s: %3d%% %s\033[K", toolName().c_str(), percent, name_.c_str());
    std::fflush(stderr);
    report.progressShown = true;
  }

 private:
  bool shown_;
  uint64_t fileSize_;
  bool inMember_ = false;
  uint64_t dataStart_ = 0;  // of the member in hand
  uint32_t packedSize_ = 0;
  uint32_t unpackedSize_ = 0;
  std::string name_;
  uint64_t written_ = 0;
  int percent_ = -1;
};

// ---- where a member's data go ----

enum class SinkTarget : uint8_t { NOWHERE, STANDARD_OUTPUT, FILE };

// Takes the file the core writes for a member: into a temporary file
// (through the background writer), to standard output, or nowhere. A write
// that fails is remembered and ends the member as a full disk ends it under
// DOS. The date stamp waits for the last write.
class MemberSink final : public MemoryDosFileSink {
 public:
  MemberSink(SinkTarget target, Progress& progress, BackgroundWriter* writer = nullptr)
      : target_(target), progress_(progress), writer_(writer) {}

  bool create(const char*) override { return true; }
  uint16_t write(const uint8_t* bytes, uint16_t count) override {
    if (!error.empty()) return 0;
    if (target_ == SinkTarget::FILE && !writer_->write(bytes, count)) {
      (void)writer_->finish(error);
      return 0;
    }
    if (target_ == SinkTarget::STANDARD_OUTPUT && !writeAll(bytes, count)) return 0;
    if (kept != nullptr) kept->insert(kept->end(), bytes, bytes + count);
    progress_.advance(count);
    return count;
  }
  bool setDateTime(uint16_t date, uint16_t time) override {
    stamp = std::make_pair(date, time);
    return true;  // a failed stamp is this tool's to report, not the stub's
  }
  void close() override {}

  std::string error;                                   // the write that failed
  std::optional<std::pair<uint16_t, uint16_t>> stamp;  // the stored date and time, once the core set them
  Bytes* kept = nullptr;                               // if set: the data are also kept here

 private:
  bool writeAll(const uint8_t* bytes, size_t count) {
    int failure = writeStandardOutput(bytes, count);
    if (failure != 0) error = "cannot write standard output: " + fileErrorText(failure);
    return failure == 0;
  }

  SinkTarget target_;
  Progress& progress_;
  BackgroundWriter* writer_;
};

// ---- the run ----

// The folder the members are extracted into, opened once.
OutputFolder outputFolder;

struct Archive {
  WholeFile whole;
  ByteView file;
  uint64_t archiveOffset = 0;
  std::string selfName;  // empty for a bare archive
};

// A member as messages and lists name it: its folder's levels and its name.
std::string shownName(const MemberEntry& member) { return shownMemberPath(member); }

// A DOS path with the host's separators, as patterns match it.
std::string slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

class Unpacker {
 public:
  Unpacker(const Options& options, const Archive& archive)
      : options_(options),
        archive_(archive),
        progress_(isTerminal(STANDARD_ERROR) && !options.quiet && archive.file.size() > PROGRESS_FROM_BYTES &&
                      (options.mode == Mode::EXTRACT || options.mode == Mode::TEST),
                  archive.file.size()),
        overwrite_(options.overwrite),
        password_(options.password),
        havePassword_(options.havePassword) {}

  // The members as the stub's own member loop finds them when it extracts
  // the file, each handled by the mode. The loop decodes each member once:
  // extracting, its data go straight into the member's file as it decodes.
  ArchiveWalk run() {
    ArchiveWalk walk;
    switch (options_.mode) {
      case Mode::LIST:
        walk = walkAsTheStub(archive_.file, archive_.archiveOffset, password_, false);
        if (options_.longNames) useNameList(walk);
        break;
      case Mode::TEST: walk = testAll(); break;
      case Mode::TO_STDOUT:
      case Mode::EXTRACT: walk = extractAll(); break;
    }
    report.clearProgress();
    return walk;
  }

  // The members whose refused names extraction has reported, by header offset.
  bool refusalReported(uint64_t headerOffset) const { return refusedOffsets_.count(headerOffset) != 0; }
  // The members whose failure has been reported, by header offset.
  bool failureReported(uint64_t headerOffset) const { return failedOffsets_.count(headerOffset) != 0; }
  std::string longNameOf(const MemberEntry& member) const { return longNameAt(longNames_, memberPath(member)); }
  std::string longPathOf(const MemberEntry& member) const { return longPathAt(longNames_, memberPath(member)); }
  // Whether the pattern selects the member: its stored name or its path
  // (levels parted by slashes), or with long names its long name or long
  // path, matched without regard to case.
  bool patternSelects(const std::string& pattern, const MemberEntry& member) const {
    auto matches = [&](const std::string& text) {
      return !text.empty() && matchesPattern(pattern, text, false, options_.caseSensitive);
    };
    return matches(memberName(member)) || matches(slashed(memberPath(member))) || matches(longNameOf(member)) ||
           matches(longPathOf(member));
  }
  bool selects(const MemberEntry& member) const {
    auto matches = [&](const std::string& pattern) { return patternSelects(pattern, member); };
    return (options_.patterns.empty() || std::any_of(options_.patterns.begin(), options_.patterns.end(), matches)) &&
           std::none_of(options_.excluded.begin(), options_.excluded.end(), matches);
  }

 private:
  // The name list has done its work once the long names are back: it is
  // written only when a NAME gives its name (not a pattern that happens to
  // match it).
  bool nameListPassedOver(const MemberEntry& member) const {
    if (!nameListOffset_ || member.headerOffset != *nameListOffset_) return false;
    if (options_.mode != Mode::EXTRACT && options_.mode != Mode::TO_STDOUT) return false;
    return std::none_of(options_.patterns.begin(), options_.patterns.end(), [&](const std::string& pattern) {
      return pattern.find_first_of("*?[\\") == std::string::npos &&
             strcasecmp(pattern.c_str(), memberName(member).c_str()) == 0;
    });
  }

  // Why a member failed, as a user can act on it: a file cut short inside
  // the member says so first; every symptom of the decoder that a missing
  // or wrong password explains says that too.
  // A member at which the stub ends its run says so in the same line.
  std::string failureText(const MemberEntry& member, const MemberDecoding& decoding) const {
    std::string text = decoding.verdictReached && !decoding.crcMatches ? "file CRC does not match" : decoding.text;
    if (decoding.runEnded) text += " (the stub ends its run here: no member behind it is read)";
    if (!member.dataComplete) return "the file is cut short inside this member: " + text;
    if (decoding.verdictReached && decoding.crcMatches) return text;
    return text + PASSWORD_HINT;
  }
  // Reports the member's failure in one line, with what follows from it
  // (what the walk's findings say of it goes unsaid beside it).
  void failMember(const MemberEntry& member, const MemberDecoding& decoding, const std::string& then = "") {
    report.fail(shownName(member), failureText(member, decoding) + then);
    failedOffsets_.insert(member.headerOffset);
  }

  // Once per run, on a terminal and with no -P: asks for the password after
  // a member failed, so that the member can be tried again with it.
  bool askedForPassword() {
    if (havePassword_ || passwordAsked_ || !isTerminal(STANDARD_INPUT)) return false;
    passwordAsked_ = true;
    report.clearProgress();
    std::string typed;
    if (!question_.askPassword(typed) || typed.empty()) return false;
    std::string reason;
    if (!passwordFitsCommandLine(typed, reason)) {
      report.say(toolName(), reason);
      return false;
    }
    password_ = typed;
    havePassword_ = true;
    return true;
  }

  // ---- -t ----

  // As the stub's /T tests each member, which makes no file and so judges
  // no name: the walk as extraction walks, each member decoded once in it
  // (one whose name extraction refuses, as /T decodes it). A password typed
  // after a failure walks the file again with it, from that member on.
  ArchiveWalk testAll() {
    WalkHooks hooks;
    hooks.opening = [&](const MemberEntry& member) -> MemoryDosFileSink* {
      progress_.beginMember(member, shownName(member));
      return nullptr;
    };
    hooks.reading = [&](uint64_t offset) { progress_.showAt(offset); };
    ArchiveWalk walk = walkAsTheStub(archive_.file, archive_.archiveOffset, password_, true, hooks);
    if (options_.longNames) useNameList(walk);
    size_t i = 0;
    while (i < walk.members.size()) {
      MemberEntry& member = walk.members[i];
      if (!selects(member)) {
        ++i;
        continue;
      }
      ++selectedCount_;
      // A member the test walk of a refused name never reached is tested alone.
      MemberDecoding decoding = member.decoding ? *member.decoding : decodeMember(archive_.file, member, password_);
      report.clearProgress();
      if (!options_.quiet) {
        std::printf("%-8s %s\n", decoding.passed ? "okay" : "FAILED", shownName(member).c_str());
        std::fflush(stdout);
      }
      member.decoding = decoding;
      if (decoding.passed) {
        ++passedCount_;
      } else if (askedForPassword()) {
        // The member is tested again in the new walk.
        const uint64_t from = member.headerOffset;
        walk = walkAsTheStub(archive_.file, archive_.archiveOffset, password_, true, hooks);
        report.clearProgress();
        --selectedCount_;
        for (i = 0; i < walk.members.size() && walk.members[i].headerOffset < from;) ++i;
        continue;
      } else {
        failMember(member, decoding);
      }
      ++i;
    }
    return walk;
  }

  // ---- extraction and -p, inside the walk ----

  // What becomes of a member whose file is made: where its data go while
  // the core decodes it, and the name it then gets.
  struct InHand {
    InHand(SinkTarget target, Progress& progress, BackgroundWriter* writer) : sink(target, progress, writer) {}
    uint64_t headerOffset = 0;
    OutputFolder* folder = nullptr;  // of the tree, opened once
    std::string fileName;
    std::string shownPath;
    bool replace = false;
    bool judgedAsText = false;  // with -a: held whole, judged, and written once its CRC matched
    Bytes held;
    PendingFile out;
    MemberSink sink;
  };
  // The name a member was given before a password was asked for, for its
  // second try.
  struct Decision {
    uint64_t headerOffset = 0;
    OutputFolder* folder = nullptr;
    std::string fileName;
    std::string shownPath;
    bool replace = false;
  };

  ArchiveWalk extractAll() {
    // The long names are wanted before the first file is named: the headers
    // are read first, without decoding anything.
    if (options_.longNames) useNameList(headersAsTheStub(archive_.file, archive_.archiveOffset));
    WalkHooks hooks;
    hooks.opening = [&](const MemberEntry& member) { return opening(member); };
    hooks.finished = [&](const MemberEntry& member, MemberVerdict verdict) { finished(member, verdict); };
    // As the stub, when every member is taken each folder is made when the
    // walk reaches its record (the empty ones too); else when the first
    // member taken needs it. What fails is said by its members, or by
    // makeEmptyFolders.
    hooks.folder = [&](const FolderEntry& record) {
      std::string error;
      if (options_.mode == Mode::EXTRACT && options_.patterns.empty() && !refusedFolder(record.path))
        (void)folderOf(record.path, error);
    };
    for (;;) {
      ArchiveWalk walk = walkAsTheStub(archive_.file, archive_.archiveOffset, password_, false, hooks);
      if (inHand_) {
        // The run stopped inside the member.
        MemberDecoding unfinished;
        unfinished.text = "the stub did not finish decoding it";
        complete(walk.members.empty() ? MemberEntry() : walk.members.back(), unfinished);
      }
      if (!retryFrom_) {
        makeEmptyFolders(walk);
        return walk;
      }
      // The member that failed, and every one behind it, once more with the
      // password just typed; the members before it are done.
      resumeAt_ = retryFrom_->headerOffset;
      resumed_ = retryFrom_;
      retryFrom_.reset();
    }
  }

  // The folders no member goes into, made at their records when no NAME
  // picks members out: one the stub refuses, or that could not be made, is
  // said here.
  void makeEmptyFolders(const ArchiveWalk& walk) {
    if (options_.mode != Mode::EXTRACT || !options_.patterns.empty()) return;
    for (const FolderEntry& record : walk.folders) {
      if (record.members != 0 || record.path.empty()) continue;
      const std::string shown = shownDosPath(record.path);
      if (std::optional<std::string> refusal = refusedFolder(record.path)) {
        report.fail(shown, "not made: " + *refusal);
        continue;
      }
      std::string error;
      if (folderOf(record.path, error) == nullptr) report.fail(shown, shownText(error));
    }
  }

  // Whether the walk in progress leaves the member alone: it was handled in
  // the walk before a password was typed, or the walk is only run out to its
  // end before the next one with the password.
  bool leftAlone(const MemberEntry& member) const {
    return retryFrom_.has_value() || (resumeAt_ && member.headerOffset < *resumeAt_);
  }

  // The core makes the member's file: where its data go, if anywhere.
  MemoryDosFileSink* opening(const MemberEntry& member) {
    inHand_.reset();
    if (leftAlone(member) || !selects(member) || nameListPassedOver(member)) return nullptr;
    ++selectedCount_;
    if (options_.mode == Mode::TO_STDOUT) {
      inHand_.emplace(SinkTarget::STANDARD_OUTPUT, progress_, nullptr);
      inHand_->headerOffset = member.headerOffset;
      return &inHand_->sink;
    }
    const std::string name = shownName(member);
    Decision decision;
    if (resumed_ && resumed_->headerOffset == member.headerOffset) {
      decision = *resumed_;
      resumed_.reset();
    } else {
      // A folder the stub refuses is refused here too (in a core that makes
      // no folders the member would go to the top).
      if (std::optional<std::string> refusal = refusedFolder(member.folder)) {
        report.fail(name, "not extracted: " + *refusal);
        refusedOffsets_.insert(member.headerOffset);
        return nullptr;
      }
      std::string folderError;
      decision.folder = folderOf(member.folder, folderError);
      if (decision.folder == nullptr) {
        report.fail(name, shownText(folderError) + "; not extracted");
        return nullptr;
      }
      decision.fileName = fileNameOf(member);
      decision.shownPath = shownPathOf(member.folder, decision.fileName);
      if (!mayTake(member, *decision.folder, decision.fileName, decision.shownPath, decision.replace)) return nullptr;
    }
    const bool judgedAsText = options_.text && member.unpackedSize <= LARGEST_TEXT_MEMBER;
    InHand& hand = inHand_.emplace(judgedAsText ? SinkTarget::NOWHERE : SinkTarget::FILE, progress_, &writer_);
    hand.headerOffset = member.headerOffset;
    hand.folder = decision.folder;
    hand.fileName = decision.fileName;
    hand.shownPath = decision.shownPath;
    hand.replace = decision.replace;
    hand.judgedAsText = judgedAsText;
    std::string error;
    if (!hand.out.create(*hand.folder, hand.shownPath, error)) {
      report.fail(name, shownText(error));
      inHand_.reset();
      return nullptr;
    }
    if (judgedAsText) hand.sink.kept = &hand.held;
    writer_.begin(hand.out);
    progress_.beginMember(member, name);
    return &hand.sink;
  }

  // The loop is done with the member.
  void finished(const MemberEntry& member, MemberVerdict verdict) {
    if (leftAlone(member)) return;
    if (std::optional<std::string> skipped = skippedBecause(member, verdict, archive_.selfName)) {
      if (!selects(member) || nameListPassedOver(member) || refusedOffsets_.count(member.headerOffset) != 0) return;
      ++selectedCount_;
      std::string where = member.enclosingMember ? "; it lies inside the packed data of the member at offset " +
                                                       std::to_string(*member.enclosingMember)
                                                 : "";
      report.fail(shownName(member), "not extracted: " + *skipped + where);
      refusedOffsets_.insert(member.headerOffset);
      return;
    }
    if (!inHand_ || inHand_->headerOffset != member.headerOffset) return;
    complete(member, member.decoding.value_or(MemberDecoding()));
  }

  // Gives the member's file its name, or its failure its words, once the
  // core has judged the member.
  void complete(const MemberEntry& member, const MemberDecoding& decoding) {
    InHand& hand = *inHand_;
    const std::string name = shownName(member);
    MemberSink& sink = hand.sink;
    if (options_.mode == Mode::TO_STDOUT) {
      if (!sink.error.empty()) failTool(sink.error);
      if (!decoding.passed) failMember(member, decoding);
      inHand_.reset();
      return;
    }
    bool converted = hand.judgedAsText && decoding.passed && holdsDosText(hand.held);
    if (converted) hand.held = withHostLineEnds(hand.held);
    if (hand.judgedAsText && sink.error.empty())
      (void)hand.out.writeAt(0, hand.held.data(), hand.held.size(), sink.error);
    if (sink.error.empty()) (void)writer_.finish(sink.error);
    if (!sink.error.empty()) {
      // The member's data are given up where the write failed; the walk has
      // gone on as the stub's does.
      bool kept =
          options_.keepBroken && place(hand.out, member, *hand.folder, hand.fileName, hand.shownPath, hand.replace);
      report.fail(name,
                  shownText(sink.error) +
                      (kept ? "; what was written kept as " + hand.shownPath + " (--keep-broken)" : "; nothing kept"));
      inHand_.reset();
      return;
    }
    if (!decoding.passed && askedForPassword()) {
      retryFrom_ = Decision{hand.headerOffset, hand.folder, hand.fileName, hand.shownPath, hand.replace};
      inHand_.reset();
      return;
    }
    bool stamped = !sink.stamp || options_.leaveTimes || hand.out.setDateTime(sink.stamp->second, sink.stamp->first);
    bool keep = decoding.passed || options_.keepBroken;
    if (keep && !place(hand.out, member, *hand.folder, hand.fileName, hand.shownPath, hand.replace)) {
      inHand_.reset();
      return;
    }
    if (!decoding.passed) {
      failMember(member, decoding,
                 keep ? "; its data kept as " + hand.shownPath + " (--keep-broken)" : "; nothing kept");
    } else {
      if (!stamped) report.note(name, "its stored date could not be set on " + hand.shownPath);
      std::string how = converted ? " (text, CR LF made LF)" : "";
      report.note(
          name, (hand.fileName == memberName(member) ? "extracted" : "extracted as " + shownText(hand.fileName)) + how);
    }
    inHand_.reset();
  }

  // The host's name of the last level of a DOS path (a member's file or a
  // folder): DOS's form of it, or its long name from the name list; -L in
  // lower case.
  std::string hostNameOf(const std::string& dosPath, const std::string& level, const std::string& shown) {
    if (options_.longNames) {
      std::string longName = longNameAt(longNames_, dosPath);
      std::optional<std::string> fault = longName.empty() ? std::nullopt : longNameFault(longName);
      if (!longName.empty() && !fault) return longName;
      if (!longName.empty() && noted_.insert(dosPath).second)
        report.note(shown, "the name list's name for it is no file name (" + *fault + "); kept short");
    }
    std::string made;
    if (!dosFileName(level, made)) made = level;
    if (options_.lowercase) {
      std::transform(made.begin(), made.end(), made.begin(), [](unsigned char c) { return std::tolower(c); });
    }
    return made;
  }

  // The name the member's file gets.
  std::string fileNameOf(const MemberEntry& member) {
    return hostNameOf(memberPath(member), memberName(member), shownName(member));
  }

  // The host's path of a DOS folder path, relative to the output folder:
  // each level's host name, parted by slashes.
  std::string hostFolderOf(const std::string& dosFolder) {
    std::string host;
    size_t start = 0;
    while (start < dosFolder.size()) {
      size_t end = dosFolder.find('\\', start);
      if (end == std::string::npos) end = dosFolder.size();
      host += (host.empty() ? "" : "/") + hostNameOf(dosFolder.substr(0, end), dosFolder.substr(start, end - start),
                                                     shownDosPath(dosFolder.substr(0, end)));
      start = end + 1;
    }
    return host;
  }

  // The member's file as messages show it: under -d, in its folder.
  std::string shownPathOf(const std::string& dosFolder, const std::string& fileName) {
    std::string folder = hostFolderOf(dosFolder);
    return shownText(options_.directory + "/" + (folder.empty() ? "" : folder + "/") + fileName);
  }

  // The folder of the tree that a DOS folder path names, made where missing:
  // each level opened once, inside the one before, relative to the output
  // folder that was opened once, never through a link; nothing, with the
  // reason, when a level cannot be (a file or a link in its place).
  OutputFolder* folderOf(const std::string& dosFolder, std::string& error) {
    if (dosFolder.empty()) return &outputFolder;
    auto known = treeFolders_.find(dosFolder);
    if (known != treeFolders_.end()) {
      error = known->second.error;
      return known->second.folder.get();
    }
    size_t cut = dosFolder.rfind('\\');
    OutputFolder* parent = folderOf(cut == std::string::npos ? "" : dosFolder.substr(0, cut), error);
    TreeFolder& made = treeFolders_[dosFolder];
    if (parent == nullptr) {
      made.error = error;
      return nullptr;
    }
    std::string level = dosFolder.substr(cut == std::string::npos ? 0 : cut + 1);
    std::string hostLevel = hostNameOf(dosFolder, level, shownDosPath(dosFolder));
    auto folder = std::make_unique<OutputFolder>();
    std::string reason;
    if (!folder->openInside(*parent, hostLevel, reason)) {
      std::string shownFolder = hostFolderOf(dosFolder);
      made.error = options_.directory + "/" + shownFolder + " is not a folder";
      if (reason.find(" is not a folder") == std::string::npos) made.error = reason;
      error = made.error;
      return nullptr;
    }
    made.folder = std::move(folder);
    return made.folder.get();
  }

  // Whether the member's file may take the name: free, or an entry that may
  // be replaced (replace is then set); says why not. [r]ename at the
  // question changes the name and its path as shown.
  bool mayTake(const MemberEntry& member, const OutputFolder& folder, std::string& fileName, std::string& shownPath,
               bool& replace) {
    const std::string name = shownName(member);
    for (;;) {
      replace = false;
      EntryStatus existing;
      if (!folder.entryStatus(fileName, existing)) return options_.refresh != Refresh::FRESHEN;
      EntryStatus input;
      std::string failure;
      if (entryStatus(options_.path, true, input, failure) && sameEntry(existing, input)) {
        report.fail(name, shownPath + " is the file being read; not extracted");
        return false;
      }
      if (existing.kind == EntryKind::FOLDER) {
        report.fail(name, "a folder of that name is in the way; not extracted");
        return false;
      }
      if (options_.refresh != Refresh::EVERY) {
        // -u and -f replace an older file without asking and keep the others.
        time_t stored = 0;
        bool newer = existing.kind == EntryKind::REGULAR_FILE &&
                     hostTimeOfDosDateTime(member.time, member.date, stored) && stored > existing.modified;
        if (!newer) report.note(name, shownPath + " is not older than the member; kept");
        replace = newer;
        return newer;
      }
      Overwrite choice = overwrite_;
      if (choice == Overwrite::ASK) {
        report.clearProgress();
        std::string newName;
        Answer answer = question_.ask(shownPath, newName);
        if (answer == Answer::RENAME) {
          if (std::optional<std::string> fault = longNameFault(newName)) {
            report.say(name, shownText(newName) + " is no file name: " + *fault);
          } else {
            fileName = newName;
            shownPath = shownPathOf(member.folder, fileName);
          }
          continue;
        }
        if (answer == Answer::ALL) overwrite_ = Overwrite::ALWAYS;
        if (answer == Answer::NONE || answer == Answer::ENDED) overwrite_ = Overwrite::NEVER;
        choice = answer == Answer::YES || answer == Answer::ALL ? Overwrite::ALWAYS : Overwrite::NEVER;
      }
      if (choice == Overwrite::NEVER) {
        // No answer from a script is a failure: it should have said -o or -n.
        if (question_.ended() && !isTerminal(STANDARD_INPUT)) {
          report.fail(name, shownPath + " exists; kept (no answer: -o replaces, -n keeps)");
        } else {
          report.note(name, shownPath + " exists; kept");
        }
        return false;
      }
      replace = true;
      return true;
    }
  }

  // Gives the finished file its name, never replacing what was not agreed
  // to: an entry that appeared under the name while the member was written
  // is judged as one found before; false when the file was not placed.
  bool place(PendingFile& out, const MemberEntry& member, const OutputFolder& folder, std::string& fileName,
             std::string& shownPath, bool replace) {
    for (;;) {
      std::string error;
      Placement placement = out.place(fileName, replace, error);
      if (placement == Placement::PLACED) return true;
      if (placement == Placement::FAILED) {
        report.fail(shownName(member), shownText(error));
        return false;
      }
      if (!mayTake(member, folder, fileName, shownPath, replace)) return false;
    }
  }

  // The name list among the members (tools/common/NameList.h).
  void useNameList(const ArchiveWalk& walk) {
    const std::vector<MemberEntry>& members = walk.members;
    std::optional<FoundNameList> found = findNameList(archive_.file, walk, password_);
    if (found) {
      longNames_ = found->names;
      nameListOffset_ = found->headerOffset;
      auto member = std::find_if(members.begin(), members.end(),
                                 [&](const MemberEntry& one) { return one.headerOffset == found->headerOffset; });
      report.note(shownName(*member), "the name list: " + std::to_string(longNames_.size()) + " long names");
      return;
    }
    if (options_.longNamesGiven)
      report.note(shownText(options_.path), "holds no name list; the members keep their stored names");
  }

 public:
  uint64_t passedCount() const { return passedCount_; }
  uint64_t selectedCount() const { return selectedCount_; }

 private:
  const Options& options_;
  const Archive& archive_;
  Progress progress_;
  Overwrite overwrite_;
  uint64_t selectedCount_ = 0;
  uint64_t passedCount_ = 0;
  std::unordered_set<uint64_t> refusedOffsets_;
  std::unordered_set<uint64_t> failedOffsets_;
  std::unordered_set<std::string> noted_;  // the DOS paths whose long names were noted as no file names
  // The folders of the tree by DOS path, each opened once (or why not).
  struct TreeFolder {
    std::unique_ptr<OutputFolder> folder;
    std::string error;
  };
  std::map<std::string, TreeFolder> treeFolders_;
  std::string password_;
  bool havePassword_;
  bool passwordAsked_ = false;
  LongNames longNames_;
  std::optional<uint64_t> nameListOffset_;  // the name list member's header, once found
  Question question_;
  BackgroundWriter writer_;
  std::optional<InHand> inHand_;       // the member whose file the core is writing
  std::optional<Decision> retryFrom_;  // a password was typed at this member's failure
  std::optional<uint64_t> resumeAt_;   // the walk with the password takes the members from this header on
  std::optional<Decision> resumed_;    // the name of the member tried again, as it was decided
};

// ---- the list ----

std::string methodText(uint8_t method) { return std::to_string(method) + " " + methodName(method); }

void printList(const ArchiveWalk& walk, const Options& options, const Unpacker& unpacker) {
  std::vector<const MemberEntry*> listed;
  for (const MemberEntry& member : walk.members) {
    if (unpacker.selects(member)) listed.push_back(&member);
  }
  uint64_t size = 0;
  uint64_t packed = 0;
  for (const MemberEntry* member : listed) {
    size += member->unpackedSize;
    packed += member->packedSize;
  }
  MemberEntry total;
  total.unpackedSize = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
  total.packedSize = static_cast<uint32_t>(std::min<uint64_t>(packed, UINT32_MAX));
  if (options.namesOnly) {
    for (const MemberEntry* member : listed) {
      std::string longName = unpacker.longPathOf(*member);
      std::printf("%s\n",
                  options.longNames && !longName.empty() ? shownText(longName).c_str() : shownName(*member).c_str());
    }
    return;
  }
  if (options.json) {
    nlohmann::ordered_json members = nlohmann::ordered_json::array();
    for (const MemberEntry* member : listed) {
      std::string longName = options.longNames ? unpacker.longPathOf(*member) : "";
      nlohmann::ordered_json entry = nlohmann::ordered_json::parse(memberJson(*member, false, longName));
      members.push_back(entry);
    }
    nlohmann::ordered_json document;
    document["file"] = options.path;
    document["members"] = members;
    document["total"] = {{"members", listed.size()}, {"size", size}, {"packedSize", packed}};
    std::printf("%s\n", document.dump(2, ' ', true, nlohmann::json::error_handler_t::replace).c_str());
    return;
  }
  const char* crcHeads = options.verbose ? "  CRC    Offset    " : "";
  const char* crcRule = options.verbose ? "  ----  ----------" : "";
  std::printf("      Size      Packed   Ratio  Method       Date       Time    %s  Name\n", crcHeads);
  std::printf("----------  ----------  ------  -----------  ---------- --------%s  ----\n", crcRule);
  for (const MemberEntry* member : listed) {
    std::string extra;
    if (options.verbose) {
      char text[32];
      std::snprintf(text, sizeof text, "  %s  %10llu", hex16(member->crc).c_str(),
                    static_cast<unsigned long long>(member->headerOffset));
      extra = text;
    }
    std::string name = shownName(*member);
    std::string longName = unpacker.longPathOf(*member);
    if (options.longNames && !longName.empty()) name += "  " + shownText(longName);
    std::printf("%10u  %10u  %6s  %-11s  %s %s%s  %s\n", member->unpackedSize, member->packedSize,
                ratioText(*member).c_str(), methodText(member->method).c_str(), dosDateText(member->date).c_str(),
                dosTimeText(member->time).c_str(), extra.c_str(), name.c_str());
  }
  std::printf("----------  ----------  ------\n");
  std::printf("%10llu  %10llu  %6s  %zu member%s\n", static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(packed), ratioText(total).c_str(), listed.size(),
              listed.size() == 1 ? "" : "s");
}

// ---- the command line ----

Options readOptions(int argc, char** argv) {
  Options options;
  enum LongOnly { JSON = 0x100, LONG_NAMES, DOS_NAMES, KEEP_BROKEN };
  static const struct option LONG_OPTIONS[] = {{"directory", required_argument, nullptr, 'd'},
                                               {"list", no_argument, nullptr, 'l'},
                                               {"json", no_argument, nullptr, JSON},
                                               {"test", no_argument, nullptr, 't'},
                                               {"stdout", no_argument, nullptr, 'p'},
                                               {"overwrite", no_argument, nullptr, 'o'},
                                               {"no-overwrite", no_argument, nullptr, 'n'},
                                               {"password", required_argument, nullptr, 'P'},
                                               {"lowercase", no_argument, nullptr, 'L'},
                                               {"long-names", no_argument, nullptr, LONG_NAMES},
                                               {"dos-names", no_argument, nullptr, DOS_NAMES},
                                               {"keep-broken", no_argument, nullptr, KEEP_BROKEN},
                                               {"names-only", no_argument, nullptr, '1'},
                                               {"update", no_argument, nullptr, 'u'},
                                               {"freshen", no_argument, nullptr, 'f'},
                                               {"exclude", required_argument, nullptr, 'x'},
                                               {"names-from", required_argument, nullptr, 'T'},
                                               {"case-sensitive", no_argument, nullptr, 'C'},
                                               {"leave-times", no_argument, nullptr, 'm'},
                                               {"text", no_argument, nullptr, 'a'},
                                               {"quiet", no_argument, nullptr, 'q'},
                                               {"verbose", no_argument, nullptr, 'v'},
                                               {"help", no_argument, nullptr, 'h'},
                                               {"version", no_argument, nullptr, 'V'},
                                               {nullptr, 0, nullptr, 0}};
  auto setMode = [&](Mode mode) {
    if (options.modeGiven && options.mode != mode) failUsage("give one of -l, -t and -p");
    options.mode = mode;
    options.modeGiven = true;
  };
  auto setOverwrite = [&](Overwrite overwrite) {
    if (options.overwriteGiven && options.overwrite != overwrite) failUsage("give -o or -n, not both");
    options.overwrite = overwrite;
    options.overwriteGiven = true;
  };
  opterr = 0;
  int option;
  std::vector<std::string> namesFrom;
  while ((option = getopt_long(argc, argv, ":d:l1tponufx:T:CmaP:LqvhV", LONG_OPTIONS, nullptr)) != -1) {
    switch (option) {
      case 'd':
        options.directory = optarg;
        if (options.directory.empty()) failUsage("-d needs a folder");
        break;
      case 'l': setMode(Mode::LIST); break;
      case '1':
        options.namesOnly = true;
        setMode(Mode::LIST);
        break;
      case 'u':
      case 'f': {
        Refresh refresh = option == 'u' ? Refresh::UPDATE : Refresh::FRESHEN;
        if (options.refresh != Refresh::EVERY && options.refresh != refresh) failUsage("give -u or -f, not both");
        options.refresh = refresh;
        break;
      }
      case 'x': options.excluded.push_back(optarg); break;
      case 'T': namesFrom.push_back(optarg); break;
      case 'C': options.caseSensitive = true; break;
      case 'm': options.leaveTimes = true; break;
      case 'a': options.text = true; break;
      case JSON:
        options.json = true;
        setMode(Mode::LIST);
        break;
      case 't': setMode(Mode::TEST); break;
      case 'p': setMode(Mode::TO_STDOUT); break;
      case 'o': setOverwrite(Overwrite::ALWAYS); break;
      case 'n': setOverwrite(Overwrite::NEVER); break;
      case 'P':
        options.password = optarg;
        options.havePassword = true;
        break;
      case 'L': options.lowercase = true; break;
      case LONG_NAMES:
      case DOS_NAMES:
        if (options.longNamesGiven && options.longNames != (option == LONG_NAMES))
          failUsage("give --long-names or --dos-names, not both");
        options.longNames = option == LONG_NAMES;
        options.longNamesGiven = true;
        break;
      case KEEP_BROKEN: options.keepBroken = true; break;
      case 'q': options.quiet = true; break;
      case 'v': options.verbose = true; break;
      case 'h': printHelp(); std::exit(0);
      case 'V': printVersion(); std::exit(0);
      default: failOption(option, optopt, argv[optind - 1]);
    }
  }
  if (options.verbose && !options.modeGiven) setMode(Mode::LIST);
  if (optind >= argc) failUsage("no FILE given");
  if (options.refresh != Refresh::EVERY && options.overwriteGiven)
    failUsage("-u and -f decide by the files' times; give neither -o nor -n with them");
  options.path = argv[optind];
  // "-" is standard input, read whole as a pipe is.
  if (options.path == "-") options.path = STANDARD_INPUT_PATH;
  options.patterns.assign(argv + optind + 1, argv + argc);
  for (const std::string& list : namesFrom) {
    std::string error;
    std::optional<std::vector<std::string>> lines = readLineList(list, error);
    if (!lines) failUsage(error);
    options.patterns.insert(options.patterns.end(), lines->begin(), lines->end());
  }
  std::string reason;
  if (options.havePassword && !passwordFitsCommandLine(options.password, reason)) failUsage(reason);
  return options;
}

// FILE as the stub reads it: behind the load image its MZ header declares,
// or a bare archive from its first byte. Exits with 2 when it is neither.
Archive readArchive(const Options& options) {
  Archive archive;
  std::string error;
  std::optional<WholeFile> file = openWholeFile(options.path, error);
  const std::string shown = shownText(options.path);
  if (!file) {
    std::fprintf(stderr, "%s: %s\n", toolName().c_str(), shownText(error).c_str());
    std::exit(2);
  }
  archive.whole = std::move(*file);
  archive.file = archive.whole.bytes();
  bool archiveAtStart = archive.file.size() >= 2 && archive.file[0] == HEADER_MARK && archive.file[1] <= MAX_METHOD;
  StubReport stub = inspectStub(archive.file);
  if (stub.verdict == StubVerdict::NOT_MZ && archiveAtStart) return archive;
  if (stub.verdict == StubVerdict::NOT_MZ) {
    std::fprintf(stderr, "%s: %s: neither a self-extracting file nor an archive\n", toolName().c_str(), shown.c_str());
    std::exit(2);
  }
  archive.archiveOffset = stub.archiveOffset;
  archive.selfName = stub.selfName;
  if (stub.computedCheck && stub.storedCheck && *stub.computedCheck != *stub.storedCheck) {
    report.fail(shown, "the stub fails its damage self-test (it computes " + hex16(*stub.computedCheck) +
                           "): under DOS this file extracts nothing");
  }
  return archive;
}

// The files FILE stands for: itself, or where no file has that name and it
// holds a wildcard, every file the shell pattern matches, in name order (as
// unzip takes a quoted pattern for several archives).
std::vector<std::string> filesNamedBy(const std::string& path) {
  EntryStatus status;
  std::string failure;
  if (entryStatus(path, false, status, failure) || path.find_first_of("*?[") == std::string::npos) return {path};
  std::vector<std::string> paths = pathsMatching(path);
  if (paths.empty()) paths.push_back(path);
  return paths;
}

// One FILE of the run, extracted, listed or tested.
void unpackFile(const Options& options, bool headed) {
  if (headed && !options.quiet && !options.json) std::printf("%s:\n", shownText(options.path).c_str());
  Archive archive = readArchive(options);
  Unpacker unpacker(options, archive);
  ArchiveWalk walk = unpacker.run();
  if (options.mode == Mode::LIST) printList(walk, options, unpacker);
  const std::string shown = shownText(options.path);
  for (const Finding& finding : walk.findings) {
    if (!finding.damage) continue;
    if (finding.nameRefused && unpacker.refusalReported(finding.offset)) continue;
    if (finding.failedMember && unpacker.failureReported(*finding.failedMember)) continue;
    // A run that ends inside a member whose data are all there is what a
    // missing or wrong password gives too.
    auto failed = std::find_if(walk.members.begin(), walk.members.end(), [&](const MemberEntry& member) {
      return finding.failedMember && member.headerOffset == *finding.failedMember;
    });
    const bool hinted = failed != walk.members.end() && failed->dataComplete;
    report.fail(shown, "damage at offset " + std::to_string(finding.offset) + ": " + finding.message +
                           (hinted ? PASSWORD_HINT : ""));
  }
  for (const std::string& pattern : options.patterns) {
    bool matched = std::any_of(walk.members.begin(), walk.members.end(),
                               [&](const MemberEntry& member) { return unpacker.patternSelects(pattern, member); });
    if (!matched) report.fail(shownText(pattern), "no member matches");
  }
  if (walk.members.empty() && walk.endFound) report.fail(shown, "the archive holds no member");
  if (options.mode == Mode::TEST && !options.quiet) {
    uint64_t failed = unpacker.selectedCount() - unpacker.passedCount();
    std::printf("%llu member%s tested, %llu failed\n", static_cast<unsigned long long>(unpacker.selectedCount()),
                unpacker.selectedCount() == 1 ? "" : "s", static_cast<unsigned long long>(failed));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Known before /dev/null takes its place: -p into a closed standard output
  // is an error, as into a full one.
  bool outputClosed = standardStreamClosed(STANDARD_OUTPUT);
  openStandardDescriptors();
  setToolName("meldix-unpack");
  useUtf8Text(argc, argv);
  failWritesPastSizeLimit();
  Options options = readOptions(argc, argv);
  report.quiet = options.quiet;
  if (options.mode == Mode::TO_STDOUT && outputClosed) failTool("cannot write standard output: it is closed");
  if (options.mode == Mode::EXTRACT) {
    std::string error;
    if (!outputFolder.open(options.directory, error)) {
      std::fprintf(stderr, "%s: %s\n", toolName().c_str(), shownText(error).c_str());
      return 1;
    }
  }
  std::vector<std::string> paths = filesNamedBy(options.path);
  for (const std::string& path : paths) {
    Options one = options;
    one.path = path;
    unpackFile(one, paths.size() > 1);
  }
  return report.failures == 0 ? 0 : 1;
}
