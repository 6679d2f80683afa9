// The config file, read into CLI11's options as plghost reads it: any
// text is either read, each option of the running command holding the
// values as written (its section's lines over the others, the last line
// for an option of one value), or refused with one line on stderr that
// names the file and a line of it; no byte of the file reaches stderr as a
// control byte.
//
// Input: a byte (bit 0: run resolve instead of get; bit 1: the check of
// jobs refuses what is no number), then the file's text.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli/config_file.h"
#include "core/printable.h"
#include "fuzz_check.h"

namespace {

// The file the input is written to, one for the process.
const std::string &FilePath() {
  static const std::string path = [] {
    char name[] = "/tmp/plg-fuzz-config-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0)
      close(fd);
    return std::string(name);
  }();
  // Registered once path is made, so that it runs before path is gone.
  static const int removed =
      std::atexit([] { std::remove(FilePath().c_str()); });
  (void)removed;
  return path;
}

struct Values {
  std::vector<std::string> plugins, connectTo;
  std::string output, captcha, jobs;
  int segments = 0;
  bool verbose = false, json = false;
};

// get and resolve with options of each kind plghost has: lists, texts, a
// number CLI11 converts, a choice, flags; some only one command has.
void AddOptions(CLI::App *command, Values &v, bool get) {
  command->add_option("--plugins", v.plugins)->allow_extra_args(false);
  command->add_option("--config");
  command->add_option("--connect-to", v.connectTo)->allow_extra_args(false);
  command->add_option("-j,--jobs", v.jobs);
  command->add_option("--captcha", v.captcha)
      ->check(CLI::IsMember({"auto", "ocr", "ask"}));
  command->add_flag("-v,--verbose", v.verbose);
  if (get) {
    command->add_option("-o,--output", v.output);
    command->add_option("-s,--segments", v.segments);
  } else {
    command->add_flag("--json", v.json);
  }
}

bool Digits(const std::string &text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t flags = size > 0 ? data[0] : 0;
  const std::string text(reinterpret_cast<const char *>(data) + (size > 0),
                         size - (size > 0));
  const bool resolveRuns = flags & 1;
  const bool checkJobs = flags & 2;

  // ReadConfig alone: a refusal names a line that is there.
  std::vector<ConfigEntry> entries;
  int errorLine = 0;
  std::string error;
  std::istringstream in(text);
  const bool readable = ReadConfig(in, entries, errorLine, error);
  int lines = 0;
  for (std::istringstream count(text); std::getline(count, error);)
    ++lines;
  if (!readable) {
    FUZZ_REQUIRE(errorLine >= 1 && errorLine <= lines,
                 "line " << errorLine << " of " << lines);
  }

  {
    std::ofstream file(FilePath(), std::ios::binary | std::ios::trunc);
    file << text;
  }
  CLI::App app("plghost");
  Values v;
  CLI::App *get = app.add_subcommand("get");
  CLI::App *resolve = app.add_subcommand("resolve");
  AddOptions(get, v, true);
  AddOptions(resolve, v, false);
  const char *argv[] = {"plghost", resolveRuns ? "resolve" : "get"};
  app.parse(2, argv);
  CLI::App *running = resolveRuns ? resolve : get;

  std::ostringstream err;
  std::streambuf *const saved = std::cerr.rdbuf(err.rdbuf());
  const bool read =
      ApplyConfigFile(FilePath(), running, {get, resolve},
                      [&](const std::string &name, const std::string &shown) {
                        if (name != "jobs" || !checkJobs || Digits(v.jobs))
                          return true;
                        std::cerr << "plghost: " << shown
                                  << " takes a whole number, not \""
                                  << Printable(v.jobs) << "\"\n";
                        return false;
                      });
  std::cerr.rdbuf(saved);
  const std::string told = err.str();

  if (!read) {
    FUZZ_REQUIRE(!readable || !entries.empty(), "an empty file refused");
    const std::string head = "plghost: " + FilePath() + ":";
    FUZZ_REQUIRE(told.starts_with(head) && told.ends_with("\n"), Quoted(told));
    const std::string line = told.substr(0, told.size() - 1);
    FUZZ_REQUIRE(!HasControl(line), Quoted(told));
    const size_t colon = line.find(':', head.size());
    const std::string number = line.substr(head.size(), colon - head.size());
    FUZZ_REQUIRE(colon != std::string::npos && Digits(number) &&
                     number.size() < 9 && std::stoi(number) >= 1 &&
                     std::stoi(number) <= lines,
                 "no line of the file named: " << Quoted(told));
    return 0;
  }
  FUZZ_REQUIRE(readable, "a file that ReadConfig refuses was read");
  FUZZ_REQUIRE(told.empty(), Quoted(told));

  // Each option of the running command holds what its chosen lines say.
  const std::string section = running->get_name();
  for (const CLI::Option *option : running->get_options()) {
    const std::string name = option->get_single_name();
    if (option->get_expected_min() == 0 || name == "help" || name == "config")
      continue;
    std::vector<const ConfigEntry *> chosen;
    for (const bool own : {true, false}) {
      for (const ConfigEntry &e : entries) {
        if (e.name == name && e.section == (own ? section : ""))
          chosen.push_back(&e);
      }
      if (!chosen.empty())
        break;
    }
    if (!chosen.empty() && option->get_items_expected_max() <= 1)
      chosen.erase(chosen.begin(), chosen.end() - 1);
    std::vector<std::string> expected;
    for (const ConfigEntry *e : chosen)
      expected.insert(expected.end(), e->values.begin(), e->values.end());
    FUZZ_REQUIRE(option->results() == expected,
                 name << " holds " << option->results().size()
                      << " values, not the file's " << expected.size());
  }
  return 0;
}
