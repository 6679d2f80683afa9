// Many links at once: links of different plug-ins in parallel, the links of
// one plug-in one after another (a plug-in has one capture slot and one
// HTTP session), results handed on in input order.
#ifndef PLGHOST_BATCH_H
#define PLGHOST_BATCH_H

#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "run/link_runner.h"

// RunLink, with an exception it throws made into one failed link rather
// than the end of the others.
LinkResult RunGuarded(const PluginRegistry &registry, const std::string &link,
                      const RunSettings &run);

// Runs every link with up to jobs at a time; report gets each result in
// the order of links, as soon as it and those before it are done.
void RunBatch(const PluginRegistry &registry,
              const std::vector<std::string> &links, const RunSettings &run,
              int jobs, const std::function<void(const LinkResult &)> &report);

// The links of a list: one a line, surrounding blanks ignored, blank lines
// and lines starting with "#" skipped.
std::vector<std::string> ReadLinkList(std::istream &in);

#endif
