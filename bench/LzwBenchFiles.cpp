// The LZW benchmark's files (bench/run-lzw-bench runs it).
//
// meldix-lzw-bench-files corpus KIND DIR [MEGABYTES] writes into DIR, made
// on the spot from a fixed seed (nothing is downloaded):
//   KIND.BIN  the corpus: "mixed" (text, source, records, machine code,
//             bitmaps and files compressed by the packer's encoders, in
//             pieces of 64 KB to 1 MB; 51 MB by default), "log" (a
//             compressible server log; 50 MB) or "random" (50 MB)
//   KIND.RP   the same after the run-length escapes of method 8
// and times the core's CRC-16 folding over KIND.BIN in output-buffer
// blocks, the part of every decoder's time that is not the decoder's.
//
// meldix-lzw-bench-files --dos DIR writes the DOS benchmark's two 1 MB files
// (bench/run-dos-bench): TEXT.TXT, prose and source text, and BINARY.BIN,
// records, machine code and a bitmap with a little noise.
//
// meldix-lzw-bench-files --wrap METHOD DOTZ ORIGINAL OUTPUT makes a
// self-extracting file whose member holds the code stream of DOTZ (a file
// that compress wrote), as method 9, or as method 8 with the header byte 12
// in front (DOTZ then holds the repeat-packed data); ORIGINAL gives the CRC.
//
// meldix-lzw-bench-files --repeat-pack FILE OUTPUT writes FILE after the
// run-length escapes of method 8 (bench/run-pack-bench).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/OutputBuffer.h"
#include "tools/common/ArchiveFormat.h"
#include "tools/common/Encoders.h"
#include "tools/common/SfxWriter.h"

namespace {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 32);
  }
  uint32_t below(uint32_t limit) { return next() % limit; }
  // Small values far more often than large ones, roughly as word frequencies go.
  uint32_t skewed(uint32_t limit) {
    uint32_t a = below(limit);
    uint32_t b = below(limit);
    uint32_t c = below(limit);
    uint32_t smaller = a < b ? a : b;
    return smaller < c ? smaller : c;
  }

 private:
  uint64_t state_;
};

std::vector<std::string> makeWords(Random& random, size_t count) {
  static const char* const ONSETS[] = {"b", "c", "d", "f",  "g",  "h",  "l",  "m",  "n",  "p",  "r", "s",
                                       "t", "v", "w", "st", "tr", "ch", "sh", "th", "pl", "gr", "",  ""};
  static const char* const VOWELS[] = {"a", "e", "i", "o", "u", "ea", "ou", "io", "y"};
  static const char* const CODAS[] = {"", "", "n", "r", "s", "t", "l", "nd", "ng", "ck", "st", "m"};
  std::vector<std::string> words;
  for (size_t i = 0; i < count; ++i) {
    std::string word;
    uint32_t syllables = 1 + random.skewed(4);
    for (uint32_t s = 0; s < syllables; ++s) {
      word += ONSETS[random.below(24)];
      word += VOWELS[random.below(9)];
      word += CODAS[random.below(12)];
    }
    words.push_back(word);
  }
  return words;
}

void appendProse(Bytes& out, Random& random, const std::vector<std::string>& words, size_t size) {
  size_t end = out.size() + size;
  size_t column = 0;
  bool sentenceStart = true;
  while (out.size() < end) {
    std::string word = words[random.skewed(static_cast<uint32_t>(words.size()))];
    if (sentenceStart) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    sentenceStart = false;
    uint32_t punctuation = random.below(20);
    if (punctuation == 0) {
      word += ".";
      sentenceStart = true;
    } else if (punctuation == 1) {
      word += ",";
    }
    if (column + word.size() > 72) {
      out.push_back('\r');
      out.push_back('\n');
      column = 0;
      if (random.below(6) == 0) {
        out.push_back('\r');
        out.push_back('\n');
      }
    } else if (column > 0) {
      out.push_back(' ');
      ++column;
    }
    out.insert(out.end(), word.begin(), word.end());
    column += word.size();
  }
  out.resize(end);
}

void appendSource(Bytes& out, Random& random, const std::vector<std::string>& words, size_t size) {
  static const char* const KEYWORDS[] = {"if (",      "for (",   "return ", "while (",
                                         "uint16_t ", "static ", "const ",  "} else {"};
  size_t end = out.size() + size;
  uint32_t depth = 1;
  while (out.size() < end) {
    std::string line(depth * 2, ' ');
    line += KEYWORDS[random.below(8)];
    line += words[random.skewed(400)] + "_" + words[random.skewed(400)];
    line += random.below(3) == 0 ? " = " + std::to_string(random.skewed(1000)) + ";"
                                 : "(state, " + words[random.skewed(400)] + ");";
    if (random.below(5) == 0 && depth < 6) {
      line += " {";
      ++depth;
    } else if (random.below(5) == 0 && depth > 1) {
      line += "\r\n" + std::string((depth - 1) * 2, ' ') + "}";
      --depth;
    }
    line += "\r\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(end);
}

// Records of little-endian numbers that drift slowly, as in data files.
void appendRecords(Bytes& out, Random& random, size_t size) {
  size_t end = out.size() + size;
  uint32_t counter = random.next() & 0xFFFF;
  uint16_t level = 1000;
  while (out.size() < end) {
    counter += 1 + random.skewed(4);
    level = static_cast<uint16_t>(level + random.below(9) - 4);
    uint8_t record[12] = {static_cast<uint8_t>(counter),
                          static_cast<uint8_t>(counter >> 8),
                          static_cast<uint8_t>(counter >> 16),
                          0,
                          static_cast<uint8_t>(level),
                          static_cast<uint8_t>(level >> 8),
                          static_cast<uint8_t>(random.skewed(16)),
                          0,
                          0x90,
                          static_cast<uint8_t>(random.skewed(4)),
                          0,
                          0};
    out.insert(out.end(), record, record + 12);
  }
  out.resize(end);
}

// Machine code-like bytes: a skewed instruction alphabet, zero-filled gaps.
void appendCode(Bytes& out, Random& random, size_t size) {
  size_t end = out.size() + size;
  while (out.size() < end) {
    if (random.below(64) == 0) {
      out.insert(out.end(), 16 + random.skewed(200), 0);
      continue;
    }
    uint32_t length = 1 + random.skewed(6);
    for (uint32_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(random.skewed(256) * 37));
  }
  out.resize(end);
}

// A bitmap: rows of long runs, many of them of the repeat mark's value.
void appendBitmap(Bytes& out, Random& random, size_t size) {
  static const uint8_t COLOURS[] = {0x00, 0xFF, 0x90, 0x90, 0x0F, 0x77};
  size_t end = out.size() + size;
  while (out.size() < end) {
    uint8_t colour = COLOURS[random.below(6)];
    out.insert(out.end(), 1 + random.skewed(600), colour);
  }
  out.resize(end);
}

void appendNoise(Bytes& out, Random& random, size_t size) {
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(random.next()));
}

// A file compressed by one of the packer's encoders: what an archive of a
// disk holds where its files were compressed already.
void appendCompressed(Bytes& out, Random& random, const std::vector<std::string>& words, size_t size) {
  size_t end = out.size() + size;
  while (out.size() < end) {
    Bytes text;
    appendProse(text, random, words, 256u << 10);
    Bytes packed = random.below(2) == 0 ? encodeSqueezed(text) : encodeSquashed(text);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  out.resize(end);
}

Bytes makeMixedCorpus(size_t size) {
  Random random(0x4D454C444958ull);
  std::vector<std::string> words = makeWords(random, 3000);
  Bytes out;
  out.reserve(size);
  // Pieces of 64 KB to 1 MB of each kind in turn, so that the dictionary
  // fills, goes stale and is cleared as it would be on a disk of mixed files.
  while (out.size() < size) {
    size_t piece = (64u << 10) + random.below(960u << 10);
    if (piece > size - out.size()) piece = size - out.size();
    switch (random.below(12)) {
      case 0:
      case 1:
      case 2:
      case 3: appendProse(out, random, words, piece); break;
      case 4:
      case 5: appendSource(out, random, words, piece); break;
      case 6:
      case 7: appendRecords(out, random, piece); break;
      case 8:
      case 9: appendCode(out, random, piece); break;
      case 10: appendBitmap(out, random, piece); break;
      default: appendCompressed(out, random, words, piece); break;
    }
  }
  return out;
}

// A server's log: a few dozen message templates with counters, addresses
// and times that change slowly, as compress sees at its best.
Bytes makeLogCorpus(size_t size) {
  static const char* const LEVELS[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "WARN ", "ERROR"};
  static const char* const SERVICES[] = {"httpd", "sshd", "cron", "mailer", "backup", "dns"};
  static const char* const PATHS[] = {"/index.html",      "/api/v2/items", "/api/v2/orders", "/static/app.js",
                                      "/static/logo.png", "/login",        "/health"};
  Random random(0x4C4F47ull);
  Bytes out;
  out.reserve(size + 256);
  uint64_t milliseconds = 0;
  uint32_t requests = 0;
  char line[256];
  while (out.size() < size) {
    milliseconds += 1 + random.skewed(400);
    uint64_t seconds = milliseconds / 1000;
    int length = 0;
    const char* level = LEVELS[random.below(6)];
    const char* service = SERVICES[random.skewed(6)];
    uint32_t host = random.skewed(12);
    uint32_t kind = random.below(4);
    int stamp =
        std::snprintf(line, sizeof line, "2026-12-%02u %02u:%02u:%02u.%03u web%02u %s[%u]: %s ",
                      static_cast<unsigned>(1 + seconds / 86400 % 28), static_cast<unsigned>(seconds / 3600 % 24),
                      static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
                      static_cast<unsigned>(milliseconds % 1000), host, service, 1000 + host * 7, level);
    char* rest = line + stamp;
    size_t room = sizeof line - static_cast<size_t>(stamp);
    if (kind == 0) {
      length = std::snprintf(rest, room, "GET %s 200 %u bytes in %u ms (request %u)\r\n", PATHS[random.skewed(7)],
                             512 + random.skewed(4096), 1 + random.skewed(90), ++requests);
    } else if (kind == 1) {
      length = std::snprintf(rest, room, "connection from 10.0.%u.%u port %u closed\r\n", random.skewed(4),
                             random.skewed(64), 40000 + random.below(2000));
    } else if (kind == 2) {
      length = std::snprintf(rest, room, "queue length %u, %u workers busy, %u idle\r\n", random.skewed(20),
                             random.skewed(8), random.skewed(8));
    } else {
      length = std::snprintf(rest, room, "session %u for user%02u renewed, expires in %u s\r\n",
                             100000 + random.skewed(500), random.skewed(40), 300 * (1 + random.skewed(4)));
    }
    out.insert(out.end(), line, rest + length);
  }
  out.resize(size);
  return out;
}

Bytes makeRandomCorpus(size_t size) {
  Random random(0x52414E444F4Dull);
  Bytes out;
  out.reserve(size);
  appendNoise(out, random, size);
  return out;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "meldix-lzw-bench-files: %s\n", message.c_str());
  std::exit(1);
}

void write(const std::string& path, const Bytes& bytes) {
  std::string error;
  if (!writeFileAtomically(path, bytes, error)) fail(error);
}

void writeSelfExtracting(const std::string& path, uint8_t method, const Bytes& packed, const Bytes& original) {
  MemberRecord record;
  record.method = method;
  record.setName("CORPUS.BIN");
  record.packedSize = static_cast<uint32_t>(packed.size());
  record.unpackedSize = static_cast<uint32_t>(original.size());
  record.crc = crc16(original);
  Bytes archive;
  appendMemberHeader(archive, record);
  archive.insert(archive.end(), packed.begin(), packed.end());
  appendEndMarker(archive);
  std::string error;
  std::optional<Bytes> file = makeSelfExtractingFile(EMBEDDED_STUBS[0], baseNameOf(path), archive, error);
  if (!file) fail(error);
  write(path, *file);
}

Bytes read(const std::string& path) {
  std::string error;
  std::optional<Bytes> bytes = readWholeFile(path, error);
  if (!bytes) fail(error);
  return *bytes;
}

int wrap(const std::string& method, const std::string& dotZ, const std::string& original, const std::string& output) {
  Bytes stream = read(dotZ);
  if (stream.size() < 3 || stream[0] != 0x1F || stream[1] != 0x9D) fail(dotZ + " is no .Z file");
  unsigned width = stream[2] & 0x1F;
  if ((method != "8" || width != 12) && (method != "9" || width != 13)) fail("method 8 takes -b12, method 9 -b13");
  Bytes packed(stream.begin() + 3, stream.end());
  if (method == "8") packed.insert(packed.begin(), 12);
  writeSelfExtracting(output, method == "8" ? 8 : 9, packed, read(original));
  return 0;
}

int dosFiles(const std::string& directory) {
  constexpr size_t SIZE = 1u << 20;
  constexpr size_t PIECE = 128u << 10;
  Random random(0x444F53424E43ull);
  std::vector<std::string> words = makeWords(random, 3000);
  Bytes text;
  Bytes binary;
  for (size_t at = 0; at < SIZE; at += PIECE) {
    if (at % (2 * PIECE) == 0) {
      appendProse(text, random, words, PIECE);
    } else {
      appendSource(text, random, words, PIECE);
    }
    switch (at / PIECE % 4) {
      case 0: appendRecords(binary, random, PIECE); break;
      case 1: appendCode(binary, random, PIECE); break;
      case 2: appendBitmap(binary, random, PIECE); break;
      default:
        appendNoise(binary, random, PIECE / 8);
        appendRecords(binary, random, PIECE - PIECE / 8);
        break;
    }
  }
  text.resize(SIZE);
  binary.resize(SIZE);
  write(directory + "/TEXT.TXT", text);
  write(directory + "/BINARY.BIN", binary);
  return 0;
}

// The core's CRC folding as flushOutput does it under /P: one buffer of
// 36,864 bytes at a time.
void timeCrc(const Bytes& data) {
  constexpr size_t BLOCK = OUTPUT_PARAGRAPHS * 16u;
  auto start = std::chrono::steady_clock::now();
  uint16_t crc = 0;
  for (size_t at = 0; at < data.size(); at += BLOCK) {
    size_t length = data.size() - at < BLOCK ? data.size() - at : BLOCK;
    crc = foldOutputCrc16(crc, data.data() + at, static_cast<uint16_t>(length));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (crc != crc16(data)) fail("the core's CRC differs from the tools' one");
  std::printf("  the core's CRC-16 fold alone: %.1f ms for %zu bytes (%.0f MB/s)\n", seconds * 1000, data.size(),
              static_cast<double>(data.size()) / seconds / 1048576);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--repeat-pack") {
    write(argv[3], repeatPack(read(argv[2])));
    return 0;
  }
  if (argc == 6 && std::string(argv[1]) == "--wrap") return wrap(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 3 && std::string(argv[1]) == "--dos") return dosFiles(argv[2]);
  if ((argc != 4 && argc != 5) || std::string(argv[1]) != "corpus")
    fail(
        "usage: meldix-lzw-bench-files corpus mixed|log|random DIR [MEGABYTES], --dos DIR, --wrap METHOD DOTZ "
        "ORIGINAL OUTPUT, or --repeat-pack FILE OUTPUT");
  std::string kind = argv[2];
  std::string directory = argv[3];
  size_t megabytes = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : kind == "mixed" ? 51 : 50;
  if (megabytes == 0 || megabytes > 2000) fail("MEGABYTES must be 1 to 2000");
  Bytes corpus;
  if (kind == "mixed") {
    corpus = makeMixedCorpus(megabytes << 20);
  } else if (kind == "log") {
    corpus = makeLogCorpus(megabytes << 20);
  } else if (kind == "random") {
    corpus = makeRandomCorpus(megabytes << 20);
  } else {
    fail("the corpora are mixed, log and random");
  }
  write(directory + "/" + kind + ".BIN", corpus);
  write(directory + "/" + kind + ".RP", repeatPack(corpus));
  timeCrc(corpus);
  return 0;
}
