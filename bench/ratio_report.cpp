#include "ratio_report.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

namespace bench {
namespace {

struct Comparison {
  std::string subject, reference;
  double target;
};

std::vector<Comparison> &Comparisons() {
  static std::vector<Comparison> comparisons;
  return comparisons;
}

// The console output as usual, and each benchmark's bytes per second kept
// for the table: the median when repeated, else the single run's.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred)
        continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end())
        continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median")
          medians_[name] = rate->second.value;
      } else {
        singles_[name] = rate->second.value;
      }
    }
  }

  // Every benchmark's figure: the median when repeated, else the single
  // run's.
  std::map<std::string, double> All() const {
    std::map<std::string, double> all = singles_;
    for (const auto &[name, value] : medians_)
      all[name] = value;
    return all;
  }

  // 0 when the benchmark did not run or failed.
  double BytesPerSecond(const std::string &name) const {
    if (const auto m = medians_.find(name); m != medians_.end())
      return m->second;
    if (const auto s = singles_.find(name); s != singles_.end())
      return s->second;
    return 0;
  }

private:
  std::map<std::string, double> medians_, singles_;
};

constexpr double kMiB = 1024.0 * 1024.0;

} // namespace

void Compare(const std::string &subject, const std::string &reference,
             double target) {
  Comparisons().push_back({subject, reference, target});
}

int RunAndCompare(int argc, char **argv) {
  // Our own flags go before the library sees the command line.
  std::string ratioOut, figuresOut;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char ratioFlag[] = "--ratio_out=";
    const char figuresFlag[] = "--figures_out=";
    if (std::strncmp(argv[i], ratioFlag, sizeof ratioFlag - 1) == 0) {
      ratioOut = argv[i] + sizeof ratioFlag - 1;
    } else if (std::strncmp(argv[i], figuresFlag, sizeof figuresFlag - 1) ==
               0) {
      figuresOut = argv[i] + sizeof figuresFlag - 1;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 2;

  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  if (!figuresOut.empty()) {
    std::ofstream figures(figuresOut, std::ios::app);
    for (const auto &[name, value] : reporter.All())
      figures << name << '\t' << value << '\n';
    if (!figures) {
      std::fprintf(stderr, "cannot write %s\n", figuresOut.c_str());
      return 1;
    }
  }

  std::ofstream tsv;
  if (!ratioOut.empty()) {
    tsv.open(ratioOut, std::ios::app);
    if (!tsv) {
      std::fprintf(stderr, "cannot write %s\n", ratioOut.c_str());
      return 1;
    }
  }
  std::printf("\n%-40s %10s  %-40s %10s  %6s  %s\n", "figure", "MiB/s",
              "reference", "MiB/s", "ratio", "target");
  int missed = 0;
  for (const Comparison &c : Comparisons()) {
    const double subject = reporter.BytesPerSecond(c.subject);
    const double reference = reporter.BytesPerSecond(c.reference);
    if (subject == 0 || reference == 0)
      continue; // filtered out, or failed (the failure is shown above)
    const double ratio = subject / reference;
    std::string verdict = "-";
    if (c.target > 0) {
      const bool met = ratio >= c.target;
      missed += met ? 0 : 1;
      char text[32];
      std::snprintf(text, sizeof text, ">= %.2f %s", c.target,
                    met ? "met" : "MISSED");
      verdict = text;
    }
    std::printf("%-40s %10.0f  %-40s %10.0f  %6.2f  %s\n", c.subject.c_str(),
                subject / kMiB, c.reference.c_str(), reference / kMiB, ratio,
                verdict.c_str());
    if (tsv) {
      tsv << c.subject << '\t' << subject << '\t' << c.reference << '\t'
          << reference << '\t' << ratio << '\t' << c.target << '\n';
    }
  }
  if (missed > 0)
    std::printf("%d target(s) missed\n", missed);
  std::fflush(stdout);
  return 0;
}

} // namespace bench
