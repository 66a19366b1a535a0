// Runs every registered benchmark, then prints per operation and frame size
// the time of each variant relative to memcpy of the same bytes, and the
// speed-up of simd over scalar.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Row {
  std::string operation, variant, size;
  double seconds;  // real time per iteration
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.run_name.function_name;  // without "/real_time"
      const size_t last = name.rfind('/');
      const size_t middle = last == std::string::npos ? last : name.rfind('/', last - 1);
      if (middle == std::string::npos) continue;
      rows_.push_back({name.substr(0, middle), name.substr(middle + 1, last - middle - 1), name.substr(last + 1),
                       run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit)});
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, std::map<std::string, double>> groups;  // "operation size" -> variant -> s
    std::vector<std::string> order;
    for (const Row& r : rows_) {
      const std::string key = r.operation + " @ " + r.size;
      if (!groups.count(key)) order.push_back(key);
      groups[key][r.variant] = r.seconds;
    }
    std::printf("\n%-64s %-10s %12s %10s %12s\n", "operation @ size", "variant", "time/us", "x memcpy", "scalar/simd");
    for (const std::string& key : order) {
      const auto& variants = groups[key];
      const auto memcpy_it = variants.find("memcpy");
      const auto scalar_it = variants.find("scalar");
      for (const auto& [variant, seconds] : variants) {
        std::printf("%-64s %-10s %12.1f", key.c_str(), variant.c_str(), seconds * 1e6);
        if (memcpy_it != variants.end() && variant != "memcpy")
          std::printf(" %10.2f", seconds / memcpy_it->second);
        else
          std::printf(" %10s", "");
        if (variant != "scalar" && variant != "memcpy" && scalar_it != variants.end())
          std::printf(" %12.2f", scalar_it->second / seconds);
        std::printf("\n");
      }
    }
  }

 private:
  std::vector<Row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
