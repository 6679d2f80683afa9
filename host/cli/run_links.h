// What resolve and get share: the links of the command line and of -i,
// their run in a batch, and what is told of each.
#ifndef PLGHOST_RUN_LINKS_H
#define PLGHOST_RUN_LINKS_H

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "run/run_settings.h"

// The links of -i, then those of the command line; nothing, with a line on
// stderr, when there are none, -i cannot be read, or one is not a link.
std::optional<std::vector<std::string>> GatherLinks(const Options &o);

// Runs links as run says (with a download: get; without: resolve), each
// result printed as it comes, a summary line after more than one; the exit
// status.
int RunLinks(const Options &o, const std::vector<std::string> &links,
             RunSettings run);

#endif
