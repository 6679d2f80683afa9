#include "cli/config_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "core/printable.h"
#include "plugin/plugin_search.h"

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool IsName(const std::string &name) {
  if (name.empty() || name.front() == '-')
    return false;
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
      return false;
  }
  return true;
}

// One value: the inside of matching quotes, or the text as it is.
bool Unquote(const std::string &text, std::string &value, std::string &error) {
  const char quote = text.empty() ? '\0' : text.front();
  if (quote != '"' && quote != '\'') {
    value = text;
    return true;
  }
  if (text.size() < 2 || text.back() != quote) {
    error = std::string("no closing ") + quote;
    return false;
  }
  value = text.substr(1, text.size() - 2);
  return true;
}

// The items of "[a, b]", commas inside quotes kept.
bool SplitList(const std::string &text, std::vector<std::string> &values,
               std::string &error) {
  const std::string inside = Trim(text.substr(1, text.size() - 2));
  if (inside.empty())
    return true;
  std::string item;
  char quote = '\0';
  for (size_t i = 0; i <= inside.size(); ++i) {
    const char c = i < inside.size() ? inside[i] : ',';
    if (quote != '\0') {
      if (c == quote)
        quote = '\0';
      item += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      item += c;
    } else if (c == ',') {
      std::string value;
      if (!Unquote(Trim(item), value, error))
        return false;
      values.push_back(value);
      item.clear();
    } else {
      item += c;
    }
  }
  if (quote != '\0') {
    error = std::string("no closing ") + quote;
    return false;
  }
  return true;
}

} // namespace

bool ReadConfig(std::istream &in, std::vector<ConfigEntry> &entries,
                int &errorLine, std::string &error) {
  std::string section;
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    const std::string line = Trim(raw);
    errorLine = number;
    if (line.empty() || line.front() == '#' || line.front() == ';')
      continue;
    if (line.front() == '[') {
      if (line.back() != ']' ||
          !IsName(Trim(line.substr(1, line.size() - 2)))) {
        error = "a section is written [name]";
        return false;
      }
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    const size_t equals = line.find('=');
    ConfigEntry entry;
    entry.line = number;
    entry.section = section;
    entry.name = Trim(line.substr(0, equals));
    if (equals == std::string::npos || !IsName(entry.name)) {
      error = "expected name = value";
      return false;
    }
    const std::string value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
      entry.list = true;
      if (!SplitList(value, entry.values, error))
        return false;
    } else {
      entry.values.emplace_back();
      if (!Unquote(value, entry.values.back(), error))
        return false;
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

namespace {

// The config file's option, by its name, of command; null for a name that
// is no long option of it.
CLI::Option *ConfigOption(CLI::App *command, const std::string &name) {
  if (name == "help" || name == "config")
    return nullptr;
  CLI::Option *option = command->get_option_no_throw("--" + name);
  return option != nullptr && option->nonpositional() ? option : nullptr;
}

// line may quote the file's text (CLI11's messages do): escaped.
bool Refuse(const std::string &line) {
  std::cerr << "plghost: " << Printable(line) << "\n";
  return false;
}

} // namespace

bool ApplyConfigFile(const std::string &file, CLI::App *running,
                     const std::vector<CLI::App *> &commands,
                     const ConfigCheck &check) {
  const char *home = std::getenv("HOME");
  const bool given = !file.empty();
  std::string path = file, shown = file;
  if (!given) {
    const char *base = std::getenv("XDG_CONFIG_HOME");
    const fs::path folder = XdgFolder(
        base ? std::optional<std::string>(base) : std::nullopt,
        home ? std::optional<std::string>(home) : std::nullopt, ".config");
    if (folder.empty())
      return true;
    path = shown = (folder / "config").string();
    const std::string homePrefix = home ? std::string(home) + "/" : "";
    if (!homePrefix.empty() && path.starts_with(homePrefix))
      shown = "~/" + path.substr(homePrefix.size());
  }
  shown = Printable(shown);
  std::error_code error;
  const bool folder = fs::is_directory(path, error);
  std::ifstream in;
  if (!folder)
    in.open(path);
  const int cause = folder ? EISDIR : errno;
  if (!in.is_open()) {
    return (!given && cause == ENOENT) ||
           Refuse("cannot read the config file " + shown + ": " +
                  std::strerror(cause));
  }
  std::vector<ConfigEntry> entries;
  int line = 0;
  std::string wrong;
  if (!ReadConfig(in, entries, line, wrong))
    return Refuse(shown + ":" + std::to_string(line) + ": " + wrong);

  // By name, in the order met: the running command's section replaces the
  // lines outside sections.
  std::vector<std::pair<std::string, std::vector<const ConfigEntry *>>> chosen;
  for (const ConfigEntry &e : entries) {
    const std::string where = shown + ":" + std::to_string(e.line) + ": ";
    bool inSection = false, known = false;
    for (CLI::App *command : commands) {
      if (!e.section.empty() && command->get_name() != e.section)
        continue;
      inSection = true;
      known = known || ConfigOption(command, e.name) != nullptr;
    }
    if (!inSection)
      return Refuse(where + "unknown section [" + e.section + "]");
    if (!known) {
      return Refuse(where + "unknown option \"" + e.name + "\"" +
                    (e.section.empty() ? "" : " in [" + e.section + "]"));
    }
    if ((!e.section.empty() && e.section != running->get_name()) ||
        ConfigOption(running, e.name) == nullptr) {
      continue;
    }
    auto named =
        std::find_if(chosen.begin(), chosen.end(),
                     [&e](const auto &c) { return c.first == e.name; });
    if (named == chosen.end())
      named = chosen.insert(chosen.end(), {e.name, {}});
    std::vector<const ConfigEntry *> &lines = named->second;
    if (!lines.empty() && lines.front()->section != e.section) {
      if (e.section.empty())
        continue;
      lines.clear();
    }
    lines.push_back(&e);
  }

  for (auto &[name, lines] : chosen) {
    CLI::Option *option = ConfigOption(running, name);
    if (option->count() > 0)
      continue; // the command line wins
    // A list option takes every line; another, the last one.
    if (option->get_items_expected_max() <= 1)
      lines.erase(lines.begin(), lines.end() - 1);
    for (const ConfigEntry *e : lines) {
      const std::string where = shown + ":" + std::to_string(e->line) + ": ";
      if (option->get_items_expected_max() <= 1 &&
          (e->list || e->values.size() != 1)) {
        return Refuse(where + name + " takes one value");
      }
      // An empty list gives no value: the option keeps its default (no
      // --plugins: the usual folders), and in a section it still stands
      // in for the lines before any section.
      if (e->values.empty())
        continue;
      try {
        for (const std::string &value : e->values) {
          option->add_result(option->get_expected_min() == 0
                                 ? option->get_flag_value(name, value)
                                 : value);
        }
        option->run_callback();
      } catch (const CLI::Error &failure) {
        return Refuse(where + failure.what());
      }
      if (!check(name, where + name))
        return false;
    }
  }
  return true;
}
