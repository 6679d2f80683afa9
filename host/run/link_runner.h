// One link from start to end: its plug-in, the captcha retries, and for
// `get` the download (or its hand-off to aria2).
#ifndef PLGHOST_LINK_RUNNER_H
#define PLGHOST_LINK_RUNNER_H

#include <string>

#include "plugin/plugin_registry.h"
#include "run/link_result.h"
#include "run/run_settings.h"

LinkResult RunLink(const PluginRegistry &registry, const std::string &link,
                   const RunSettings &settings);

#endif
