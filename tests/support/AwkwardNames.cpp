#include "tests/support/AwkwardNames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/Process.h"
#include "tests/support/TestArchive.h"

const std::vector<AwkwardName>& awkwardNames() {
  static const std::vector<AwkwardName> NAMES = [] {
    std::vector<AwkwardName> names = {
        {"Long File Name.text", "LONGFI~1.TEX", true, {}},  // six characters, the first three of the extension
        {"Long File Name.txt", "LONGFI~1.TXT", true, {}},   // the same start, another extension: ~1 again
        {"longfile1.txt", "LONGFI~2.TXT", true, {}},        // the next number where the name is taken
        {"LongFile2.TXT", "LONGFI~3.TXT", true, {}},
        {".bashrc", "BASHRC~1", true, {}},            // leading dots go
        {"caf\xC3\xA9.txt", "CAF_~1.TXT", true, {}},  // a UTF-8 sequence is one '_'
        {"\xC3\xBCn\xC3\xAF"
         "code.dat",
         "_N_COD~1.DAT",
         true,
         {}},
        {"a+b=c.txt", "A_B_C~1.TXT", true, {}},  // characters DOS forbids become '_'
        {"[brackets].md", "_BRACK~1.MD", true, {}},
        {"archive.tar.gz", "ARCHIV~1.GZ", true, {}},  // the extension follows the last dot
        {"x.verylongextension", "X~1.VER", true, {}},
        {"   .txt", "_~1.TXT", true, {}},  // nothing usable before the dot
        {"tab\there", "TAB_HE~1", true, {}},
        {"TRAILING.", "TRAILI~1", true, {}},
        {"CON", "CON~1", true, {}},  // device names get short names too
        {"con.txt", "CON~1.TXT", true, {}},
        {"README.TXT", "README.TXT", false, {}},   // DOS names stay, and come first
        {"readme.txt", "README~1.TXT", true, {}},  // the same once upper-cased
        {"PROGRA~1.TXT", "PROGRA~1.TXT", false, {}},
        {"Program Files.txt", "PROGRA~2.TXT", true, {}},  // PROGRA~1.TXT is taken by a DOS name
        {"GOOD.TXT", "GOOD.TXT", false, {}},
        {"empty file", "EMPTYF~1", true, {}},
    };
    // Past ~9 the name part is cut to five characters. In name order "10"
    // comes after "1", so file 10 takes ~2 and file 9 takes ~10.
    const char* const MANY[] = {"1", "10", "2", "3", "4", "5", "6", "7", "8", "9"};
    for (size_t i = 0; i < 10; ++i) {
      std::string number = std::to_string(i + 1);
      names.push_back({std::string("many file ") + MANY[i] + ".dat",
                       (i + 1 < 10 ? "MANYFI~" + number : "MANYF~" + number) + ".DAT",
                       true,
                       {}});
    }
    uint32_t seed = 1;
    for (AwkwardName& name : names) {
      name.data = name.hostName == "empty file" ? Bytes()
                  : seed % 4 == 0               ? sampleText(30000 + seed, seed)
                                                : bytesOf("This is " + name.hostName + ".\r\n");
      ++seed;
    }
    return names;
  }();
  return NAMES;
}

void writeAwkwardFolder(const std::string& folder) {
  for (const AwkwardName& name : awkwardNames()) writeFile(folder + "/" + name.hostName, textOf(name.data));
  mkdir((folder + "/sub dir").c_str(), 0755);
  writeFile(folder + "/sub dir/INNER.TXT", "not packed");
}

Bytes awkwardNameList() {
  std::vector<AwkwardName> names = awkwardNames();
  auto key = [](const AwkwardName& name) {
    std::string upper = name.hostName;
    for (char& character : upper) character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    return std::make_pair(upper, name.hostName);
  };
  std::sort(names.begin(), names.end(), [&](const AwkwardName& a, const AwkwardName& b) { return key(a) < key(b); });
  std::string list;
  for (const AwkwardName& name : names) {
    if (!name.renamed) continue;
    list += name.shortName + std::string(12 - name.shortName.size(), ' ') + "  ";
    for (unsigned char character : name.hostName) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", character);
      list += character == '\\'                       ? "\\\\"
              : character >= 0x20 && character < 0x7F ? std::string(1, static_cast<char>(character))
                                                      : hex;
    }
    list += "\r\n";
  }
  return bytesOf(list);
}

std::map<std::string, Bytes> awkwardExtracted() {
  std::map<std::string, Bytes> files;
  for (const AwkwardName& name : awkwardNames()) files[name.shortName] = name.data;
  files["NAMES.TXT"] = awkwardNameList();
  return files;
}
