// Deterministic page texts for the benchmarks, made here rather than
// shipped: HTML of a file host's kind, and runs of bytes from a small
// alphabet.
#ifndef PLG_BENCH_PAGES_H
#define PLG_BENCH_PAGES_H

#include <cstddef>
#include <string>

namespace bench {

// Exactly size bytes of markup, words (English, and Russian in
// Windows-1251), links and numbers, the same for the same seed. It holds
// no zero byte, and none of the resolvers' markers can form in it: no
// "<form", "<input", "File", "Not Found", "capgen", "random/", "HTag",
// "innerHTML", "removed", "expired", "slots", "clicked" or
// "confirmed_number".
std::string HtmlFiller(size_t size, unsigned seed = 1);

// Exactly size bytes drawn from A-Z a-z 0-9 + / only, like a long encoded
// value.
std::string Base64Run(size_t size, unsigned seed = 1);

// "16KiB", "1MiB": a byte count for names and tables.
std::string SizeLabel(size_t bytes);

} // namespace bench

#endif
