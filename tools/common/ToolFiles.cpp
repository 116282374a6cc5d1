// What the tools' files need of the system but ask of it through the
// portable calls of ToolFiles.h, once for every system.
#include "tools/common/ToolFiles.h"

#include "tools/common/ToolSupport.h"

bool sameEntry(const EntryStatus& first, const EntryStatus& second) {
  return first.device == second.device && first.index == second.index;
}

// One file by any name: the same device and inode, or volume serial number
// and file index, as entryStatus gives them through any link.
void refuseOutputAmongInputs(const std::string& output, const std::vector<std::string>& inputs) {
  EntryStatus outputStatus;
  std::string unused;
  if (!entryStatus(output, true, outputStatus, unused)) return;
  for (const std::string& input : inputs) {
    EntryStatus inputStatus;
    if (entryStatus(input, true, inputStatus, unused) && sameEntry(inputStatus, outputStatus))
      failTool(output + " is " + input + " itself (the same file), which is read to write it; nothing written");
  }
}
