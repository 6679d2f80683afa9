#include "cli/run_links.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include "cli/command_settings.h"
#include "cli/json_output.h"
#include "core/error_line.h"
#include "core/exit_codes.h"
#include "core/file_writes.h"
#include "core/printable.h"
#include "core/stop_signal.h"
#include "net/cookie_jar.h"
#include "plugin/plugin_registry.h"
#include "run/batch.h"
#include "run/link_check.h"

namespace fs = std::filesystem;

namespace {

// What became of the links, for the summary line.
struct Tally {
  int done = 0, gone = 0, busy = 0, failed = 0, stopped = 0;
  const char *doneWord = "resolved";

  void Count(const LinkResult &r) {
    if (r.exitCode == kExitOk) {
      ++done;
      if (r.status == "handed_off")
        doneWord = "handed to aria2";
      else if (!r.file.empty())
        doneWord = "downloaded";
    } else if (r.exitCode == kExitDead) {
      ++gone;
    } else if (r.exitCode == kExitBusy) {
      ++busy;
    } else if (r.status == "interrupted") {
      ++stopped;
    } else {
      ++failed;
    }
  }
  std::string Line() const {
    return std::to_string(done) + " " + doneWord + ", " + std::to_string(gone) +
           " gone, " + std::to_string(busy) + " busy, " +
           std::to_string(failed) + " failed" +
           (stopped ? ", " + std::to_string(stopped) + " stopped" : "");
  }
};

// What is said when a stop signal ends the run.
std::string StopLine(bool aria2) {
  return std::string("stopped by ") +
         (StopSignalNumber() == SIGINT ? "SIGINT" : "SIGTERM") +
         (aria2 ? "; aria2 goes on with the downloads handed to it"
                : "; what arrived is kept in the .part files for a later "
                  "run");
}

// The cookies of every session that started, in one jar.
bool SaveCookies(const std::string &path, const PluginRegistry &registry) {
  std::vector<std::string> lines;
  for (const auto &plugin : registry.plugins()) {
    if (!plugin->ok())
      continue;
    for (const std::string &line : plugin->http().Cookies())
      lines.push_back(line);
  }
  std::string error;
  if (WriteCookieJar(path, lines, error))
    return true;
  std::cerr << "plghost: " << error << "\n";
  return false;
}

} // namespace

std::optional<std::vector<std::string>> GatherLinks(const Options &o) {
  std::vector<std::string> links;
  if (!o.inputFile.empty()) {
    std::ifstream file;
    if (o.inputFile != "-") {
      file.open(o.inputFile);
      if (!file) {
        std::cerr << "plghost: cannot read " << o.inputFile << "\n";
        return std::nullopt;
      }
    }
    links = ReadLinkList(o.inputFile == "-" ? std::cin : file);
  }
  links.insert(links.end(), o.links.begin(), o.links.end());
  if (links.empty()) {
    std::cerr << "plghost: no links given (URL... or -i FILE)\n";
    return std::nullopt;
  }
  // A link curl cannot read is one without a plug-in, told in its turn.
  for (const std::string &link : links) {
    const LinkFault fault = CheckLink(link);
    if (fault != LinkFault::kNone && fault != LinkFault::kUnreadable) {
      std::cerr << "plghost: " << LinkRefusal(link) << "\n";
      return std::nullopt;
    }
  }
  return links;
}

int RunLinks(const Options &o, const std::vector<std::string> &links,
             RunSettings run) {
  std::mutex logMutex;
  const bool download = run.download.has_value();
  const bool aria2 = run.aria2.has_value();
  std::ofstream log;
  if (!o.logFile.empty()) {
    log.open(o.logFile, std::ios::app);
    if (!log) {
      std::cerr << "plghost: cannot open the log file " << o.logFile << "\n";
      return kExitUsage;
    }
  }
  // Links read from standard input leave no terminal to type codes on.
  const bool terminal =
      isatty(STDIN_FILENO) && isatty(STDERR_FILENO) && o.inputFile != "-";
  HostSettings settings = MakeHostSettings(o, logMutex);
  settings.captcha.terminal = terminal;
  settings.captcha.mode =
      ChooseCaptchaMode(o.captchaMode, o.captcha.command, terminal);
  if (settings.captcha.mode != CaptchaMode::kAsk)
    ChooseOcr(o, settings.captcha);
  settings.debug = o.debug;
  settings.log = log.is_open() ? &log : nullptr;

  fs::path work;
  const bool ownWork = o.workDir.empty();
  try {
    if (ownWork) {
      work = MakePrivateTempDir("plghost-");
    } else {
      work = o.workDir;
      fs::create_directories(work);
    }
  } catch (const std::exception &e) {
    std::cerr << "plghost: " << e.what() << "\n";
    return kExitUsage;
  }
  // Before any other thread starts, so that all of them leave the stop
  // signals to the watcher. Should the run not wind down in time (a prompt
  // waits for a line), the private work folder still goes.
  const std::string workToRemove = ownWork && !o.debug ? work.string() : "";
  const StopSignalWatch watch(3, [workToRemove, aria2] {
    if (!workToRemove.empty()) {
      std::error_code ignored;
      fs::remove_all(workToRemove, ignored);
    }
    ErrorLine("\nplghost: ", StopLine(aria2));
  });

  run.logMutex = &logMutex;

  int exitCode = kExitOk;
  {
    const std::vector<fs::path> folders = SearchedFolders(o);
    PluginRegistry registry(folders, work, settings);
    TellNotes(o, registry);
    if (registry.plugins().empty())
      std::cerr << "plghost: no plug-ins in " << FolderList(folders) << "\n";
    for (const auto &plugin : registry.plugins()) {
      if (!plugin->ok()) {
        ErrorLine("plghost: ", plugin->name(), ": ", plugin->error());
      }
    }
    Tally tally;
    RunBatch(registry, links, run, o.jobs, [&](const LinkResult &result) {
      tally.Count(result);
      if (o.json) {
        std::cout << Dump(ToJson(result)) << "\n" << std::flush;
      } else if (result.exitCode == kExitOk) {
        const std::string &shown = result.status == "handed_off"
                                       ? result.aria2Gid
                                   : download ? result.file
                                              : result.direct;
        std::cout << Printable(shown) << "\n" << std::flush;
        if (result.status == "already_there") {
          std::lock_guard<std::mutex> lock(logMutex);
          ErrorLine("plghost: ", Printable(result.file), ": already there");
        }
      }
      if (result.exitCode != kExitOk) {
        if (!o.json && result.status != "interrupted") {
          std::lock_guard<std::mutex> lock(logMutex);
          ErrorLine("plghost: ", Printable(result.link), ": ",
                    Printable(result.message));
        }
        if (exitCode == kExitOk)
          exitCode = result.exitCode;
      }
    });
    if (links.size() > 1) {
      ErrorLine("plghost: ", links.size(), " links: ", tally.Line());
    }
    if (!o.cookieJar.empty() && !SaveCookies(o.cookieJar, registry) &&
        exitCode == kExitOk) {
      exitCode = kExitWrite;
    }
  }

  if (ownWork && !o.debug) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  } else if (ownWork) {
    ErrorLine("plghost: the plug-ins' work files are kept in ", work.string());
  }
  if (StopRequested()) {
    ErrorLine("plghost: ", StopLine(aria2));
    return 128 + StopSignalNumber();
  }
  return exitCode;
}
