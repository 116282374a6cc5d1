// Writing a self-extracting file: the stub, with its self-name field set to
// the file's own base name, followed by the archive.
#pragma once

#include <functional>
#include <string>

#include "tools/common/ArchiveFormat.h"

// The self-extracting file's bytes for the archive; fails when the name does
// not fit the self-name field (75 characters).
std::optional<Bytes> makeSelfExtractingFile(const std::string& baseName, const Bytes& archive, std::string& error);

// Writes bytes to path through a temporary file beside it, so that an error
// never leaves a half-written file behind.
bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error);

// The same, with a check of the finished temporary file before it takes the
// place of path; when the check fails, the temporary file goes, path stays as
// it was, and the check's error is the error.
using WrittenFileCheck = std::function<bool(const std::string& writtenPath, std::string& error)>;
bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error, const WrittenFileCheck& check);

std::optional<Bytes> readWholeFile(const std::string& path, std::string& error);

std::string baseNameOf(const std::string& path);
