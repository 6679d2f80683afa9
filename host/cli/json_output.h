// What --json prints: one object per link of resolve and get, one per
// plug-in of plugins, each on a line of its own.
#ifndef PLGHOST_JSON_OUTPUT_H
#define PLGHOST_JSON_OUTPUT_H

#include <string>

#include <nlohmann/json.hpp>

#include "plugin/plugin_session.h"
#include "run/link_result.h"

nlohmann::json ToJson(const LinkResult &r);
nlohmann::json ToJson(const PluginSession &plugin);

// JSON of texts that may hold any bytes: invalid UTF-8 is replaced.
std::string Dump(const nlohmann::json &j);

#endif
