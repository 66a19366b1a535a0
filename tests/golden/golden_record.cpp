// Writes the golden digests of this build (recorded from the x86-64 release
// build):
//   golden_record > tests/golden/digests.txt
// and, on a processor whose reciprocal estimate is another than the one
// digests.txt was recorded with, the forms built on it, appended to the
// digests of the other estimates:
//   golden_record --estimate-forms >> tests/golden/estimate_digests.txt
#include <cstdio>
#include <cstring>

#include "golden_digests.h"

int main(int argc, char** argv) {
  const golden::Digest estimate = golden::reciprocal_estimate_digest();
  if (argc == 2 && std::strcmp(argv[1], "--estimate-forms") == 0) {
    if (estimate.value == 0) {
      std::fprintf(stderr, "golden_record: this processor has no x86-64 reciprocal estimate\n");
      return 1;
    }
    for (const golden::Digest& d : golden::compute_digests())
      if (golden::estimate_dependent(d.name))
        std::printf("%016llx\t%s\n", static_cast<unsigned long long>(estimate.value), golden::format(d).c_str());
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: golden_record [--estimate-forms]\n");
    return 2;
  }
  for (const golden::Digest& d : golden::compute_digests()) std::printf("%s\n", golden::format(d).c_str());
  std::printf("%s\n", golden::format(estimate).c_str());
  return 0;
}
