// Writing a self-extracting file: the stub, with its self-name field set to
// the file's own base name, followed by the archive.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/stubs/StubImage.h"
#include "tools/common/ArchiveFormat.h"
#include "tools/common/ToolFiles.h"

// The largest self-extracting file: the stub reads its own file with 32-bit
// positions.
constexpr uint64_t LARGEST_SELF_EXTRACTING_FILE = 0xFFFFFFFFu;

// The stub's bytes with the self-name field set; fails when the name does
// not fit the field (75 characters).
std::optional<Bytes> stubNamed(const EmbeddedStub& stub, const std::string& baseName, std::string& error);

// The self-extracting file's bytes for the archive behind the stub; fails as
// stubNamed does, and when the file would be larger than the stub can read.
std::optional<Bytes> makeSelfExtractingFile(const EmbeddedStub& stub, const std::string& baseName, ByteView archive,
                                            std::string& error);

// The same file written to path as writeFileAtomically writes, the archive
// straight from where it lies (a mapped input), so that no copy of it is
// held in memory.
bool writeSelfExtractingFile(const std::string& path, const EmbeddedStub& stub, const std::string& baseName,
                             ByteView archive, std::string& error);

// Appends the folder record (archive/FolderRecord.h) of a DOS folder path,
// its folders parted by backslashes; the path has at most FOLDER_PATH_MAX bytes.
void appendFolderRecord(Bytes& archive, const std::string& path);

// Writes bytes to path through a temporary file beside it, so that an error
// never leaves a half-written file behind.
bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error);

// The same, with a check of the finished temporary file before it takes the
// place of path; when the check fails, the temporary file goes, path stays as
// it was, and the check's error is the error.
bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error,
                         const WrittenFileCheck& check);

// The lines of a file read as readWholeFile reads it, for the lists of
// names and paths the tools take: LF or CR LF line ends, empty lines passed
// over.
std::optional<std::vector<std::string>> readLineList(const std::string& path, std::string& error);

std::string baseNameOf(const std::string& path);
