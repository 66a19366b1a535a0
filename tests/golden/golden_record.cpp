// Writes the golden digests of this build: golden_record > tests/golden/digests.txt
// (recorded from the x86-64 release build).
#include <cstdio>

#include "golden_digests.h"

int main() {
  for (const golden::Digest& d : golden::compute_digests()) std::printf("%s\n", golden::format(d).c_str());
  std::printf("%s\n", golden::format(golden::reciprocal_estimate_digest()).c_str());
  return 0;
}
