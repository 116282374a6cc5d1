/*
 * Puts an archive behind a copy of an embedded stub that carries the file's own name, either in
 * memory or straight to disk. Both ways get their stub from stubInFrontOf, so they refuse the same
 * names and sizes. Files are written through an AtomicFile, by create, writeAt and commit in that
 * order, and a failing step stops the rest and hands its error up. Helpers append folder records
 * and read line lists.
 */
#include "tools/common/SfxWriter.h"

#include <algorithm>
#include <cstring>

#include "archive/FolderRecord.h"
#include "runbase/Run.h"
#include "tools/common/ToolSupport.h"

std::string baseNameOf(const std::string& path) {
  // A path that ends in a separator gives an empty name, which stubNamed refuses.
  size_t slash = path.find_last_of(PATH_SEPARATORS);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<Bytes> stubNamed(const EmbeddedStub& stub, const std::string& baseName, std::string& error) {
  // A name as long as the field is refused as well, because one byte must stay for the closing
  // zero.
  if (baseName.empty() || baseName.size() >= SELF_NAME_FIELD_SIZE) {
    error = "the name '" + baseName + "' does not fit the stub's self-name field (1 to 75 characters)";
    return std::nullopt;
  }
  // Readers of the field stop at the first zero byte, as inspectStub does, and would see a
  // shortened name.
  if (baseName.find('\0') != std::string::npos) {
    error = "the name holds a zero byte";
    return std::nullopt;
  }
  Bytes file(stub.file, stub.file + stub.fileSize);
  // The whole field is set, also behind the name, so nothing of its former content remains in the
  // copy.
  for (uint16_t i = 0; i < SELF_NAME_FIELD_SIZE; ++i)
    file[stub.selfNameOffset + i] = selfNameFieldByte(baseName.data(), static_cast<uint16_t>(baseName.size()), i);
  return file;
}

namespace {

// The named stub to put in front of the archive, refused as
// makeSelfExtractingFile refuses.
std::optional<Bytes> stubInFrontOf(const EmbeddedStub& stub, const std::string& baseName, ByteView archive,
                                   std::string& error) {
  std::optional<Bytes> file = stubNamed(stub, baseName, error);
  if (file && file->size() + archive.size() > LARGEST_SELF_EXTRACTING_FILE) {
    error = "the self-extracting file would be larger than 4 GiB less one byte, more than the stub can read";
    return std::nullopt;
  }
  return file;
}

}  // namespace

std::optional<Bytes> makeSelfExtractingFile(const EmbeddedStub& stub, const std::string& baseName, ByteView archive,
                                            std::string& error) {
  std::optional<Bytes> file = stubInFrontOf(stub, baseName, archive, error);
  if (file) file->insert(file->end(), archive.begin(), archive.end());
  return file;
}

bool writeSelfExtractingFile(const std::string& path, const EmbeddedStub& stub, const std::string& baseName,
                             ByteView archive, std::string& error) {
  // Done before the file is created, so a refused name or size touches nothing on disk.
  std::optional<Bytes> named = stubInFrontOf(stub, baseName, archive, error);
  if (!named) return false;
  AtomicFile file;
  if (!file.create(path, error) || !file.writeAt(0, named->data(), named->size(), error)) return false;
  // Copied through a buffer of its own, a piece at a time, rather than given
  // to the system from the mapping: an input cut short meanwhile then ends
  // the tool as on any other read of the mapping, not as a failed write.
  constexpr size_t PIECE = size_t{1} << 20;
  // An archive of 2.5 MiB goes out as 1, 1 and 0.5 MiB. An empty one makes an empty buffer, but
  // the loop then never runs, so its step of 0 does no harm.
  Bytes piece(std::min(PIECE, archive.size()));
  for (size_t at = 0; at < archive.size(); at += piece.size()) {
    const size_t count = std::min(piece.size(), archive.size() - at);
    std::memcpy(piece.data(), archive.data() + at, count);
    if (!file.writeAt(named->size() + at, piece.data(), count, error)) return false;
  }
  return file.commit(WrittenFileCheck(), error);
}

void appendFolderRecord(Bytes& archive, const std::string& path) {
  uint8_t record[FOLDER_RECORD_MAX];
  // Keeps the record within its buffer. A longer path is cut without an error, so its length must
  // be checked beforehand.
  const size_t length = std::min(path.size(), size_t{FOLDER_PATH_MAX});
  uint8_t written =
      writeFolderRecord(reinterpret_cast<const uint8_t*>(path.data()), static_cast<uint8_t>(length), record);
  archive.insert(archive.end(), record, record + written);
}

bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error) {
  return writeFileAtomically(path, bytes, error, WrittenFileCheck());
}

bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error,
                         const WrittenFileCheck& check) {
  AtomicFile file;
  // The chain stops at the first failure, so commit is reached only once all bytes are written.
  return file.create(path, error) && file.writeAt(0, bytes.data(), bytes.size(), error) && file.commit(check, error);
}

std::optional<std::vector<std::string>> readLineList(const std::string& path, std::string& error) {
  std::optional<Bytes> text = readWholeFile(path, error);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::string line;
  // The extra round at the text's end stores a last line that has no line feed.
  for (size_t at = 0; at <= text->size(); ++at) {
    if (at < text->size() && (*text)[at] != '\n') {
      line += static_cast<char>((*text)[at]);
      continue;
    }
    // Removed before the test for emptiness, so a line holding only a CR is passed over too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    line.clear();
  }
  return lines;
}
