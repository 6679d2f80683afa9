// plghost resolve: the direct link of each URL, nothing downloaded.
#include "cli/command_settings.h"
#include "cli/commands.h"
#include "cli/run_links.h"
#include "core/exit_codes.h"

int RunResolveCommand(const Options &o) {
  const auto links = GatherLinks(o);
  if (!links)
    return kExitUsage;
  return RunLinks(o, *links, MakeRunSettings(o));
}
