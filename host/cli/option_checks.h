// The checks of the options' values, each wrong one told in a plain line of
// its own on stderr.
#ifndef PLGHOST_OPTION_CHECKS_H
#define PLGHOST_OPTION_CHECKS_H

#include <string>

#include "cli/options.h"

// One option's value checked, by its long name; shown names it in the
// message ("--jobs", or a config file's line and "jobs").
bool CheckOption(const std::string &name, const std::string &shown, Options &o);

// Every number and --connect-to entry of the command line checked, each
// wrong one told in a line of its own; false when there was one.
bool CheckOptions(Options &o);

#endif
