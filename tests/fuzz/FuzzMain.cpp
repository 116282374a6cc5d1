// The libFuzzer entry: the whole program, start-up to exit, on the in-memory DOS,
// for every input, once as it comes, once with a small output buffer, once
// with the LZW fast path off and once with every DOS call from the middle of
// its calls on failing. A run that breaks a rule of faultsOfRun,
// or whose twins write anything else, aborts, so that the fuzzer keeps the
// input as a crash.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryDosSetup setup = fuzzSetup(data, size);
  setup.recordCalls = true;
  MemoryDosResult result = runFuzzSetup(setup);
  std::vector<std::string> faults = faultsOfRun(setup, result);
  MemoryDosSetup small = smallBufferSetup(setup);
  MemoryDosResult smallResult = runFuzzSetup(small);
  for (const std::string& fault : faultsOfRun(small, smallResult)) faults.push_back("small buffer: " + fault);
  for (const std::string& difference : differencesBetween(result, smallResult)) faults.push_back(difference);
  for (const std::string& difference : differencesFromGeneralDecoder(result, runWithGeneralLzwDecoder(setup))) {
    faults.push_back(difference);
  }
  for (const std::string& fault : faultsOfCutRun(setup, result)) faults.push_back(fault);
  if (faults.empty()) return 0;
  for (const std::string& fault : faults) std::fprintf(stderr, "meldix fuzz: %s\n", fault.c_str());
  std::abort();
}
