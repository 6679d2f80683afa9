// plghost's commands, one file each: each makes the settings of the layer
// below from the options (checked already) and runs it; the exit status.
#ifndef PLGHOST_COMMANDS_H
#define PLGHOST_COMMANDS_H

#include "cli/options.h"

int RunResolveCommand(const Options &o);
int RunGetCommand(const Options &o);
int RunServeCommand(const Options &o);
int RunPluginsCommand(const Options &o);

#endif
