// Runs the registered benchmarks and shows chosen figures as ratios: the
// throughput of a subject over that of its reference, both measured in the
// same run, since only such ratios mean anything on a shared machine.
#ifndef PLG_BENCH_RATIO_REPORT_H
#define PLG_BENCH_RATIO_REPORT_H

#include <string>

namespace bench {

// Shows subject's bytes per second over reference's in the ratio table;
// with a target above 0 the row also tells whether the ratio reaches it.
void Compare(const std::string &subject, const std::string &reference,
             double target = 0);

// Runs the benchmarks that the command line selects, then prints the ratio
// table. --ratio_out=FILE also appends the table's rows to FILE, tab
// separated: figure, bytes/s, reference, bytes/s, ratio, target (0 for
// none); --figures_out=FILE appends every benchmark's name and bytes/s.
// With repetitions each figure is the median of its runs.
int RunAndCompare(int argc, char **argv);

} // namespace bench

#endif
