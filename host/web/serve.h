// plghost serve: the queue, its web page and JSON API, until a stop
// signal.
#ifndef PLGHOST_SERVE_H
#define PLGHOST_SERVE_H

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/plugin_session.h"
#include "run/run_settings.h"

struct ServeSettings {
  std::string listen = "127.0.0.1:6880"; // HOST:PORT, [IPv6]:PORT
  std::filesystem::path stateDir;        // empty: the user's state folder
  int jobs = 1;
  std::vector<std::filesystem::path> pluginFolders;
};

// $XDG_STATE_HOME/plghost, or ~/.local/state/plghost.
std::filesystem::path DefaultStateDir();

// HOST and PORT of a --listen value; false when it is none.
bool ParseListen(const std::string &value, std::string &host, int &port);

// Whether host names this machine's loopback only.
bool IsLoopback(const std::string &host);

// Runs the server with host (its captcha asker is set here) and run (the
// output folder made already); the exit status.
int RunServe(const ServeSettings &serve, HostSettings host, RunSettings run);

#endif
