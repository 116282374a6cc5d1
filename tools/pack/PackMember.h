// Packing one member into the self-extracting file being written: every
// method is tried on the member's data, read in pieces once per method, on
// threads of their own; each writes its result to a scratch file of its own
// as it comes, and stops as soon as what it has written cannot beat the
// smallest result finished so far, or falls behind the first LZW method's
// at a mark (PackMember.cpp's PaceCheck). So the packer's memory does not grow
// with the data; the winner is copied into the file at the member's place.
#pragma once

#include <set>
#include <string>

#include "tools/common/ArchiveFormat.h"
#include "tools/common/SfxWriter.h"

// A member's data as the packer reads it, once per method tried.
class PackSource {
 public:
  virtual ~PackSource() = default;
  virtual uint64_t size() const = 0;
  // Fills into with count bytes from offset, within size(); false with the
  // error when they cannot be read or the file has changed.
  virtual bool read(uint64_t offset, uint8_t* into, size_t count, std::string& error) = 0;
  // After the last byte: true when the data end there, as they did when the
  // size was taken.
  virtual bool endsAtSize(std::string& error) = 0;
  // Whether the data may have changed since they were first read: the file
  // was written to (its change time moved) since it was opened.
  virtual bool touched() = 0;
};

// A host file, opened once and read at offsets. It is opened without
// blocking (a FIFO put in its place cannot stop the packer), optionally
// without following a symbolic link, and refused unless it is a regular file.
class FileSource : public PackSource {
 public:
  FileSource(std::string path, uint64_t size, bool noFollow)
      : path_(std::move(path)), size_(size), noFollow_(noFollow) {}
  ~FileSource() override;
  bool open(std::string& error);
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, uint8_t* into, size_t count, std::string& error) override;
  bool endsAtSize(std::string& error) override;
  bool touched() override;

 private:
  std::string path_;
  uint64_t size_;
  bool noFollow_;
  FileHandle descriptor_ = NO_FILE;
  uint64_t opened_ = 0;  // the change time at the open
};

// Data made by the packer itself.
class MemorySource : public PackSource {
 public:
  explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  bool read(uint64_t offset, uint8_t* into, size_t count, std::string& error) override;
  bool endsAtSize(std::string&) override { return true; }
  bool touched() override { return false; }

 private:
  Bytes bytes_;
};

struct MemberRequest {
  const EmbeddedStub* stub;  // the stub the file is made with, which tests each member
  std::string hostPath;      // for messages
  std::string name;          // the member name
  time_t modified = 0;
  int forcedMethod = 0;         // 0: the smallest method that passes the stub's test
  const Bytes* folded;          // the folded password, empty for none
  const std::string* password;  // as the stub gets it
  bool showProgress = false;
  unsigned jobs = 1;       // methods tried at once; 1 tries them in turn on this thread
  std::string besidePath;  // the output's path: the scratch files are made in its folder
  // Whether the member is tested alone behind the stub as soon as it is
  // written, and the next method tried should it fail; else the written
  // file's test is its only one.
  bool testAlone = true;
};

// Writes into the file being made; the tool ends with the error when the
// write fails or would take the file past 4 GiB less one byte.
void writeOutput(AtomicFile& out, uint64_t offset, const uint8_t* bytes, size_t count);

// Appends the member's header and data at the end of out and returns its
// header; on a failure the tool ends with the error ("nothing written").
// Unless request.testAlone, the member is not tested here: the method is
// the smallest, whether the stub decodes it or not.
MemberRecord packMember(PackSource& source, const MemberRequest& request, AtomicFile& out);
