// Runs every registered benchmark and prints Google Benchmark's own table.
// The ratios (each variant's time over a memcpy with the memory traffic of the
// operation, simd over scalar, the peers) are worked out in one
// place, tools/bench_report.py, from this program's JSON output.
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("ratios", "tools/bench_report.py");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
