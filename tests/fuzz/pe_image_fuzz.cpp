// Fuzz target over the installation check's PE reader: whatever the bytes,
// ParsePeImage returns, within memory bounded by their size. Built for the
// host with clang's libFuzzer (run_pe_image_fuzz.sh); without libFuzzer,
// PLAIN_DRIVER gives a main that runs each file named on the command line.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "check/PeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PeImage image;
  std::wstring problem;
  const bool read = ParsePeImage(data, size, image, problem);
  // A failure always says why; a success says nothing.
  if (read == problem.empty()) return 0;
  std::fprintf(stderr, "ParsePeImage returned %d with problem \"%ls\"\n", int(read), problem.c_str());
  __builtin_trap();
}

#ifdef PLAIN_DRIVER
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("ran %d inputs\n", argc - 1);
  return 0;
}
#endif
