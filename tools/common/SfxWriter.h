// Writing a self-extracting file: the stub, with its self-name field set to
// the file's own base name, followed by the archive.
#pragma once

#include <string>

#include "tools/common/ArchiveFormat.h"

// The self-extracting file's bytes for the archive; fails when the name does
// not fit the self-name field (75 characters).
std::optional<Bytes> makeSelfExtractingFile(const std::string& baseName, const Bytes& archive, std::string& error);

// Writes bytes to path through a temporary file beside it, so that an error
// never leaves a half-written file behind.
bool writeFileAtomically(const std::string& path, const Bytes& bytes, std::string& error);

std::optional<Bytes> readWholeFile(const std::string& path, std::string& error);

std::string baseNameOf(const std::string& path);
