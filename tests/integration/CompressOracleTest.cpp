// Methods 8 and 9 against an independent LZW: the Unix compress writes the
// same code stream in its block mode, behind a 3-byte header (1F 9D, then
// 0x80 | largest width). Its streams, made into members, must extract with
// build/meldix; the packer's streams behind that header must read back with
// compress -d and gzip -d. (On Debian, uncompress is gzip's script; compress
// -d is the decoder of compress itself.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"
#include "tools/common/Encoders.h"

namespace {

const std::string COMPRESS = "/usr/bin/compress";
const std::string GZIP = "/usr/bin/gzip";
constexpr uint8_t BLOCK_MODE = 0x80;

bool installed(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

struct OracleFile {
  std::string name;  // the member's base name, without extension: the method goes behind it
  Bytes data;
};

Bytes join(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes fileBytes(const std::string& path) { return bytesOf(readFile(path)); }

// Real files: the program itself, the project's own sources, and a mix of
// text and binary large enough that compress clears its full dictionary.
std::vector<OracleFile> oracleFiles() {
  Bytes sources;
  for (const char* path : {"decode/LzwDecoder.h", "tools/common/EncodeLzw.cpp", "archive/InputStream.cpp",
                           "output/OutputBuffer.cpp", "runctl/RunControl.cpp", "README.md"}) {
    sources = join(sources, fileBytes(std::string(MELDIX_SOURCE_DIR) + "/" + path));
  }
  Bytes mixed = join(join(sampleText(300000, 11), sampleBinary(300000, 12)), sampleText(100000, 13));
  Bytes marks;
  for (int i = 0; i < 40000; ++i) marks.push_back(static_cast<uint8_t>(i % 7 < 3 ? 0x90 : i / 7));
  return {
      {"PROGRAM", fileBytes(buildPath("meldix"))},
      {"SOURCES", sources},
      {"MIXED", mixed},
      {"MARKS", marks},
      {"ONE", {'x'}},
      {"EMPTY", {}},
  };
}

// Runs a program on a file and returns what it writes to standard output.
Bytes outputOf(const std::vector<std::string>& arguments, const Bytes& input, const std::string& what) {
  TemporaryDirectory directory;
  std::string path = directory.file("INPUT");
  writeFile(path, textOf(input));
  std::vector<std::string> command = arguments;
  command.push_back(path);
  ProcessResult result = runProcess(command);
  // compress exits with 2 when its output is not smaller; it is written all the same.
  EXPECT_TRUE(result.exitCode == 0 || (command[0] == COMPRESS && result.exitCode == 2))
      << what << ": " << result.standardError;
  return bytesOf(result.standardOutput);
}

// compress's stream of data with the given largest width, header included.
Bytes compressed(const Bytes& data, unsigned largestWidth) {
  Bytes stream = outputOf({COMPRESS, "-b" + std::to_string(largestWidth), "-c"}, data, "compress");
  EXPECT_GE(stream.size(), 3u);
  if (stream.size() < 3) return {0x1F, 0x9D, 0};
  EXPECT_EQ(stream[0], 0x1F);
  EXPECT_EQ(stream[1], 0x9D);
  EXPECT_EQ(stream[2], BLOCK_MODE | largestWidth);
  return stream;
}

Bytes withoutHeader(const Bytes& stream) { return Bytes(stream.begin() + 3, stream.end()); }

Bytes withHeader(const Bytes& codes, unsigned largestWidth) {
  return join(Bytes{0x1F, 0x9D, static_cast<uint8_t>(BLOCK_MODE | largestWidth)}, codes);
}

class CompressOracle : public testing::Test {
 protected:
  void SetUp() override {
    if (!installed(COMPRESS)) GTEST_SKIP() << COMPRESS << " is missing (scripts/setup installs ncompress)";
  }
};

// compress -b13 is method 9 behind the header; compress -b12 of the
// repeat-packed data, with the header byte 12 in front, is method 8.
TEST_F(CompressOracle, MeldixExtractsWhatCompressWrote) {
  std::vector<OracleFile> files = oracleFiles();
  ArchiveBuilder archive;
  std::string expected;
  for (const OracleFile& file : files) {
    Bytes squashed = withoutHeader(compressed(file.data, 13));
    Bytes crunched = join(Bytes{12}, withoutHeader(compressed(repeatPack(file.data), 12)));
    archive.member(9, file.name + ".9", squashed, file.data).member(8, file.name + ".8", crunched, file.data);
    expected += announceLine("UnSquash", file.name + ".9") + announceLine("UnCrunch", file.name + ".8");
  }
  TemporaryDirectory directory;
  std::string path = directory.file("ORACLE.EXE");
  writeFile(path, textOf(selfExtractingFile(archive.end().bytes(), "ORACLE.EXE")));
  ProcessResult result = runProcess({buildPath("meldix"), path}, "", directory.path());
  EXPECT_EQ(result.standardOutput, bannerText() + CRLF + "Archive:  " + path + std::string(1, '\0') + expected);
  EXPECT_EQ(result.exitCode, 0);
  for (const OracleFile& file : files) {
    for (const char* method : {".9", ".8"}) {
      std::string name = file.name + method;
      ASSERT_TRUE(fileExists(directory.file(name))) << name;
      EXPECT_TRUE(fileBytes(directory.file(name)) == file.data) << name;
    }
  }
}

// Method 9's stream is compress -b13 data; method 8's, behind its header
// byte, is compress -b12 data of the repeat-packed file.
TEST_F(CompressOracle, CompressReadsWhatThePackerWrote) {
  for (const OracleFile& file : oracleFiles()) {
    Bytes squashed = encodeSquashed(file.data);
    Bytes crunched = encodeCrunched(file.data);
    ASSERT_FALSE(crunched.empty());
    EXPECT_EQ(crunched[0], 12) << file.name;
    struct Stream {
      const char* method;
      Bytes dotZ;
      Bytes expected;
    };
    const std::vector<Stream> streams = {
        {"method 9", withHeader(squashed, 13), file.data},
        {"method 8", withHeader(Bytes(crunched.begin() + 1, crunched.end()), 12), repeatPack(file.data)},
    };
    for (const Stream& stream : streams) {
      for (const std::string& program : {COMPRESS, GZIP}) {
        if (!installed(program)) continue;
        std::string what = file.name + ", " + stream.method + ", " + program;
        EXPECT_TRUE(outputOf({program, "-d", "-c"}, stream.dotZ, what) == stream.expected) << what;
      }
    }
  }
}

}  // namespace
