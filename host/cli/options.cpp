#include "cli/options.h"

#include <cstring>
#include <string_view>

#include <CLI/CLI.hpp>

#include "captcha/captcha_image.h"
#include "core/exit_codes.h"
#include "core/number_text.h"
#include "download/aria2_rpc.h"

namespace {

// The bounds that no option changes, and the stall and time defaults.
std::string LimitsHelp() {
  return "Limits: a page or form-post response of more than --max-page-size "
         "(after decompression), a captcha image of more than " +
         FormatByteSize(kMaxCaptchaBytes) + " or " +
         std::to_string(kMaxCaptchaPixels / 1'000'000) +
         " megapixels, a header block of more than " +
         FormatByteSize(kMaxHeaderBytes) + " or more than " +
         std::to_string(kMaxRedirects) +
         " redirects stop the transfer (exit 3). A connection may take " +
         std::to_string(kConnectTimeoutSeconds) +
         " s; a page, post, captcha image or HEAD request --max-time in "
         "all; any "
         "transfer, downloads included, that moves less than --speed-limit "
         "bytes a second for --speed-time seconds has stalled (exit 3).\n";
}

// Options of every command: where the plug-ins and the defaults are.
void AddPluginAndConfigOptions(CLI::App *command, Options &o) {
  command
      ->add_option("--plugins", o.pluginDirs,
                   "Folder of .plg plug-ins (repeatable); given, the only "
                   "ones searched. Otherwise: the folders in $PLGHOST_PLUGINS "
                   "(separated by colons), $XDG_DATA_HOME/plghost/plugins "
                   "(~/.local/share/plghost/plugins), the installed folder "
                   "next to the binary, and the build tree's when run from "
                   "it. A file name or host met again goes to the first")
      ->type_name("DIR")
      ->allow_extra_args(false);
  command
      ->add_option("--config", o.configFile,
                   "Defaults for the options from FILE (default "
                   "$XDG_CONFIG_HOME/plghost/config, "
                   "~/.config/plghost/config): lines of NAME = VALUE by "
                   "long option name, lists as [A, B], [get], [resolve], "
                   "[serve] or [plugins] sections; the command line wins")
      ->type_name("FILE");
}

void AddJobsOption(CLI::App *command, Options &o) {
  command
      ->add_option("-j,--jobs", o.texts.jobs,
                   "Links of different plug-ins to run at once (1 to 100)")
      ->type_name("N")
      ->capture_default_str();
}

// The OCR's engine and model, for every command that reads captchas.
void AddOcrOptions(CLI::App *command, Options &o) {
  command
      ->add_option("--ocr-engine", o.ocrEngine,
                   "The OCR: cnn (a trained network, for captchas of many "
                   "fonts and distortions) or tesseract (tuned on plain "
                   "bitmap-font captchas)")
      ->check(CLI::IsMember({"cnn", "tesseract"}))
      ->capture_default_str();
  command->add_option("--ocr-model", o.ocrModel,
                      "The network's model file (ONNX) instead of the one "
                      "installed with plghost");
}

// How transfers are made, bounded and tried again.
void AddTransferOptions(CLI::App *command, Options &o) {
  command
      ->add_option("--connect-to", o.http.connectTo,
                   "HOST1:PORT1:HOST2:PORT2 as in curl: connect there "
                   "instead (repeatable); any part may be empty, IPv6 "
                   "addresses in brackets")
      ->type_name("H1:P1:H2:P2")
      ->allow_extra_args(false);
  command
      ->add_option("--max-time", o.texts.maxTime,
                   "Seconds a page, form post, captcha image or a download's "
                   "HEAD request may take in all (fractions allowed, more "
                   "than 0, at most 86400); a download's body has no such "
                   "limit, only stall detection")
      ->type_name("S")
      ->capture_default_str();
  command
      ->add_option("--speed-limit", o.texts.speedLimit,
                   "Bytes a second below which a transfer, downloads "
                   "included, counts as stalled (a SIZE, at least 1)")
      ->type_name("SIZE")
      ->capture_default_str();
  command
      ->add_option("--speed-time", o.texts.speedTime,
                   "Seconds below --speed-limit after which a stalled "
                   "transfer is given up (1 to 86400)")
      ->type_name("S")
      ->capture_default_str();
  command
      ->add_option("--max-page-size", o.texts.maxPageSize,
                   "Largest page or form-post response, counted after "
                   "decompression; SIZE in bytes, or with k, M or G for KiB, "
                   "MiB, GiB (at most 4G)")
      ->type_name("SIZE")
      ->capture_default_str();
  command
      ->add_option("--retries", o.texts.retries,
                   "New captchas after a rejected code (0 to 100)")
      ->type_name("N")
      ->capture_default_str();
  command
      ->add_option("--transfer-retries", o.texts.transferRetries,
                   "Tries more for a transfer that was cut or stalled, or "
                   "answered 408, 429, 500, 502, 503 or 504 (0 to 100); "
                   "waits 1, 2, 4 ... s (at most 30 s), or what the server's "
                   "Retry-After asks (at most 5 min). A download resumes "
                   "where it was cut")
      ->type_name("N")
      ->capture_default_str();
}

// The options of resolve and get, in one table.
void AddLinkOptions(CLI::App *command, Options &o) {
  command->add_option("URL", o.links, "Download-page links");
  command->add_option("-i,--input", o.inputFile,
                      "Read links from FILE, one a line (\"-\": standard "
                      "input); blank lines and lines starting with # are "
                      "skipped");
  AddJobsOption(command, o);
  AddPluginAndConfigOptions(command, o);
  command->add_option("--workdir", o.workDir,
                      "Work directory for captchas and page copies "
                      "(default: a private temporary one)");
  command->add_flag("-v,--verbose", o.verbose,
                    "Show the plug-ins' log and the redirects they report");
  command->add_flag("--debug", o.debug,
                    "Plug-in debug mode: keep copies of the pages in the "
                    "work directory");
  AddTransferOptions(command, o);
  command
      ->add_option("--captcha", o.captchaMode,
                   "How captchas are solved: auto (OCR; a person when it "
                   "reads nothing or the service rejects its code), ocr, or "
                   "ask (a person: the terminal, or --captcha-cmd). Default: "
                   "ask with --captcha-cmd, else auto on a terminal, else ocr")
      ->check(CLI::IsMember({"auto", "ocr", "ask"}));
  AddOcrOptions(command, o);
  command->add_option("--captcha-cmd", o.captcha.command,
                      "Run CMD PLUGIN IMAGE for each captcha a person is "
                      "asked for; its first line of output is the code when "
                      "it exits with 0");
  // No "0 for no limit": a command that never answers would hold up the
  // link, and under -j the whole run, for good.
  command
      ->add_option("--captcha-timeout", o.texts.captchaTimeout,
                   "Seconds the captcha command may take (1 to 86400); then "
                   "it is killed with everything it started, and the captcha "
                   "is not solved")
      ->type_name("S")
      ->capture_default_str();
  command->add_flag("--json", o.json, "One JSON object per link on stdout");
  command->add_option("--cookie-jar", o.cookieJar,
                      "Save the sessions' cookies to FILE (Netscape format)");
  command->add_option("--log", o.logFile, "Append the plug-ins' log to FILE");
  command->footer(LimitsHelp() + "\n" + kExitCodeHelp);
}

// How a download is fetched: get and serve.
void AddSegmentOptions(CLI::App *command, Options &o) {
  command
      ->add_option("-s,--segments", o.texts.segments,
                   "Connections at once for one file (1 to 16), each fetching "
                   "a range of it, when the server answers ranges and the "
                   "file is at least twice --min-segment; a server that "
                   "refuses a further connection gets fewer")
      ->type_name("N")
      ->capture_default_str();
  command
      ->add_option("--min-segment", o.texts.minSegment,
                   "No range is split below SIZE (k, M, G: KiB, MiB, GiB)")
      ->type_name("SIZE")
      ->capture_default_str();
  command
      ->add_option("--limit-rate", o.texts.limitRate,
                   "Bytes a second for all connections of a download together "
                   "(k, M, G: KiB, MiB, GiB a second)")
      ->type_name("RATE");
}

// serve's aria2 daemons. Its secrets never on the command line: serve runs
// long, and the process list shows it to every user all that time.
void AddServeAria2Options(CLI::App *serve, Options &o) {
  serve
      ->add_option("--downloader", o.downloader,
                   "Who downloads the resolved files: plghost itself, or "
                   "aria2 (running aria2c daemons, through their JSON-RPC)")
      ->check(CLI::IsMember({"plghost", "aria2"}))
      ->capture_default_str();
  serve
      ->add_option("--aria2-rpc", o.aria2Rpcs,
                   std::string("An aria2 daemon's JSON-RPC address, http or "
                               "https; once per daemon (default ") +
                       kDefaultAria2Rpc + ")")
      ->type_name("URL");
  serve
      ->add_option("--aria2-limit", o.texts.aria2Limit,
                   "Transfers at once on each daemon (1 to 1000)")
      ->type_name("N")
      ->capture_default_str();
  serve
      ->add_option("--aria2-down-after", o.texts.aria2DownAfter,
                   "A daemon that has not answered for this long has its "
                   "links resolved again and handed to the others")
      ->type_name("SECONDS")
      ->capture_default_str();
  serve
      ->add_option("--aria2-secret-file", o.aria2SecretFile,
                   "A file (mode 0600) of the daemons' --rpc-secret: one line "
                   "for all, or lines \"URL SECRET\" per daemon")
      ->type_name("PATH");
  // Only the config file's [serve] section gives it; on the command line
  // it is refused with where it goes instead.
  serve->add_option("--aria2-secret", o.aria2Secret)->group("");
}

// serve: the queue's own options, and those of get that make sense for it.
void AddServeOptions(CLI::App *serve, Options &o) {
  serve
      ->add_option("--listen", o.listen,
                   "HOST:PORT to serve the page and the API on ([IPv6]:PORT; "
                   "port 0: a free one). Another address than loopback is "
                   "warned about: the token is all that guards the queue, "
                   "and nothing is encrypted")
      ->capture_default_str();
  serve
      ->add_option("-o,--output", o.outputDir, "Directory to save the files in")
      ->type_name("DIR")
      ->capture_default_str();
  serve
      ->add_option("--state", o.stateDir,
                   "Where the queue (queue.sqlite3) and the token are kept "
                   "(default $XDG_STATE_HOME/plghost, "
                   "~/.local/state/plghost)")
      ->type_name("DIR");
  AddJobsOption(serve, o);
  AddSegmentOptions(serve, o);
  AddPluginAndConfigOptions(serve, o);
  serve->add_flag("-v,--verbose", o.verbose,
                  "Show the plug-ins' log and the redirects they report");
  AddTransferOptions(serve, o);
  serve
      ->add_option("--captcha", o.captchaMode,
                   "How captchas are solved: auto (OCR; the page asks when it "
                   "reads nothing or the service rejects its code), ocr, or "
                   "ask (always the page). A captcha nobody answers in 10 "
                   "minutes fails its link")
      ->check(CLI::IsMember({"auto", "ocr", "ask"}))
      ->default_str("auto");
  AddOcrOptions(serve, o);
  AddServeAria2Options(serve, o);
  serve->footer(LimitsHelp());
}

// get's hand-off to a running aria2c.
void AddAria2Options(CLI::App *get, Options &o) {
  get->add_option("--downloader", o.downloader,
                  "Who downloads the resolved files: plghost itself, or "
                  "aria2 (a running aria2c, through its JSON-RPC)")
      ->check(CLI::IsMember({"plghost", "aria2"}))
      ->capture_default_str();
  get->add_option("--aria2-rpc", o.aria2Rpc,
                  std::string("aria2's JSON-RPC address, http or https "
                              "(default ") +
                      kDefaultAria2Rpc + ")")
      ->type_name("URL");
  get->add_option("--aria2-secret", o.aria2Secret,
                  std::string("aria2's --rpc-secret; in the environment "
                              "variable ") +
                      kAria2SecretVariable +
                      " it stays out of the process list")
      ->type_name("TOKEN");
  get->add_flag("--wait", o.aria2Wait,
                "Follow each download until aria2 ends it and print the "
                "file's path; without it, print aria2's GID and exit");
  get->footer(LimitsHelp() + "\n" + kExitCodeHelp + kAria2ExitHelp);
}

} // namespace

Commands AddCommands(CLI::App &app, Options &o) {
  CLI::App *resolve =
      app.add_subcommand("resolve", "Print the direct link of each URL");
  AddLinkOptions(resolve, o);
  CLI::App *get =
      app.add_subcommand("get", "Resolve each URL and download its file");
  AddLinkOptions(get, o);
  get->add_option("-o,--output", o.outputDir, "Directory to save the files in")
      ->capture_default_str();
  get->add_flag("--overwrite", o.download.overwrite,
                "Replace a file of the same name; without it a file that is "
                "there is kept, and the download takes the next free name "
                "(NAME.1.ext, ...), or is skipped when the file is there "
                "whole");
  AddSegmentOptions(get, o);
  AddAria2Options(get, o);
  CLI::App *serve = app.add_subcommand(
      "serve", "Keep a queue of links, run it, and serve a web page and a "
               "JSON API to drive it (captchas are typed in the page)");
  AddServeOptions(serve, o);
  CLI::App *plugins = app.add_subcommand(
      "plugins",
      "List the plug-ins found, by folder, and the hosts each announced");
  AddPluginAndConfigOptions(plugins, o);
  plugins->add_flag("-v,--verbose", o.verbose,
                    "Tell the folders searched, and each plug-in file or "
                    "host left to another");
  plugins->add_flag("--json", o.json, "One JSON object per plug-in");
  return {resolve, get, serve, plugins};
}

void HideSecretArgument(int argc, char **argv) {
  const std::string_view option = "--aria2-secret";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--")
      return;
    char *secret = nullptr;
    if (arg == option && i + 1 < argc)
      secret = argv[++i];
    else if (arg.starts_with(option) && arg[option.size()] == '=')
      secret = argv[i] + option.size() + 1;
    if (secret != nullptr)
      std::memset(secret, ' ', std::strlen(secret));
  }
}
