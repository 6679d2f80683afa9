// plghost's config file: "name = value" lines of long option names, read
// here so that every mistake can be told with its line.
#ifndef PLGHOST_CONFIG_FILE_H
#define PLGHOST_CONFIG_FILE_H

#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace CLI {
class App;
}

struct ConfigEntry {
  int line = 0;
  std::string section; // [get], [resolve], [plugins]; empty before any
  std::string name;    // the long option name, no dashes
  std::vector<std::string> values; // one, or a [list]'s items
  bool list = false;               // written as [a, b]
};

// The entries of a config file: blank lines and lines starting with # or ;
// are skipped; a value may be quoted with " or ' (kept as written inside),
// or be a list [a, "b", c]. On a malformed line, false with its line
// number and what is wrong.
bool ReadConfig(std::istream &in, std::vector<ConfigEntry> &entries,
                int &errorLine, std::string &error);

// Checks the value an option got from the file, by the option's long name;
// shown names the file, the line and the option for the message.
using ConfigCheck =
    std::function<bool(const std::string &name, const std::string &shown)>;

// Gives the running command's options that the command line left out the
// values of a config file: file, or when empty the user's
// ($XDG_CONFIG_HOME/plghost/config, ~/.config/plghost/config), which may
// be missing. Each value goes through the option's own validators and
// check. False, with one line on stderr naming the file and line, at the
// first mistake. A name that only other commands have is passed over: one
// file serves them all.
bool ApplyConfigFile(const std::string &file, CLI::App *running,
                     const std::vector<CLI::App *> &commands,
                     const ConfigCheck &check);

#endif
