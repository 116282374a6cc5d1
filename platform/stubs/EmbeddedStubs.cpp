/*
 * Looks up the embedded stubs by processor, tells whether a file begins with one of them, and
 * prints what the build carries. The lookups return pointers into the EMBEDDED_STUBS table, which
 * the caller does not own.
 */
#include <stdio.h>
#include <string.h>

#include "platform/stubs/StubImage.h"
#include "runbase/Run.h"

// Here and in the next two functions a value other than CPU_8086 is taken for the 386, so a
// further processor needs a change in each.
const char* stubCpuName(StubCpu cpu) { return cpu == StubCpu::CPU_8086 ? "8086" : "386"; }

const char* stubCpuNeeds(StubCpu cpu) { return cpu == StubCpu::CPU_8086 ? "an 8086 or later" : "an 80386 or later"; }

const char* stubFileName(StubCpu cpu) { return cpu == StubCpu::CPU_8086 ? "MELDIX86.EXE" : "MELDIX.EXE"; }

// The match is exact, and cpu is left alone when there is none.
bool stubCpuNamed(const char* name, StubCpu& cpu) {
  for (StubCpu known : STUB_CPUS) {
    if (strcmp(name, stubCpuName(known)) == 0) {
      cpu = known;
      return true;
    }
  }
  return false;
}

const EmbeddedStub* embeddedStub(StubCpu cpu) {
  for (size_t i = 0; i < EMBEDDED_STUB_COUNT; ++i) {
    if (EMBEDDED_STUBS[i].cpu == cpu) return &EMBEDDED_STUBS[i];
  }
  return nullptr;
}

size_t countChangedBytes(const EmbeddedStub& stub, const uint8_t* file, size_t size,
                         const std::function<void(size_t offset)>& onChanged) {
  size_t changed = 0;
  const size_t end = size < stub.fileSize ? size : stub.fileSize;
  for (size_t offset = 0; offset < end; ++offset) {
    // The jump may land past the end, so the next line tests offset before it reads. The byte
    // right behind the field is compared in this same pass.
    if (offset == stub.selfNameOffset) offset += SELF_NAME_FIELD_SIZE;
    if (offset >= end || file[offset] == stub.file[offset]) continue;
    ++changed;
    if (onChanged) onChanged(offset);
  }
  return changed;
}

const EmbeddedStub* identicalStubOf(const uint8_t* file, size_t size) {
  for (size_t i = 0; i < EMBEDDED_STUB_COUNT; ++i) {
    const EmbeddedStub& stub = EMBEDDED_STUBS[i];
    // Without the size test a file cut short, even an empty one, would count 0 changes and match.
    if (size >= stub.fileSize && countChangedBytes(stub, file, size) == 0) return &stub;
  }
  return nullptr;
}

void printStubVersions() {
  for (StubCpu cpu : STUB_CPUS) {
    const EmbeddedStub* stub = embeddedStub(cpu);
    printf("stub for --cpu=%s: ", stubCpuName(cpu));
    if (stub == nullptr) {
      printf("none: this build did not make %s, so it makes no file with it\n", stubFileName(cpu));
    } else {
      printf("%s, %zu bytes, load image %u bytes, needs %s\n",
             stub->isPlaceholder ? "placeholder, no DOS program (this build makes no self-extracting files)"
                                 : stubFileName(cpu),
             stub->fileSize, unsigned{stub->imageLength}, stubCpuNeeds(cpu));
    }
  }
}
