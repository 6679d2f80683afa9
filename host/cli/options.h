// plghost's options: what the command line and the config file set, in one
// struct, and the table of every command's options that fills it.
#ifndef PLGHOST_OPTIONS_H
#define PLGHOST_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "captcha/captcha.h"
#include "download/download.h"
#include "net/http_client.h"
#include "net/retry_policy.h"

namespace CLI {
class App;
}

// Numbers are taken as text and checked in option_checks.cpp, so that a
// wrong one gets one plain line rather than the parser's wording.
struct NumberTexts {
  std::string jobs = "1";
  std::string retries = "3";
  std::string transferRetries = "5";
  std::string captchaTimeout = "120";
  std::string maxTime = "120";
  std::string speedLimit = "1";
  std::string speedTime = "60";
  std::string maxPageSize = "32M";
  std::string segments = "4";
  std::string minSegment = "4M";
  std::string limitRate; // empty: no limit
  std::string aria2Limit = "5";
  std::string aria2DownAfter = "30";
};

struct Options {
  NumberTexts texts;
  std::vector<std::string> links;
  std::string inputFile;
  int jobs = 1;
  std::vector<std::string> pluginDirs;
  std::string configFile;
  std::string workDir;
  std::string outputDir = ".";
  bool verbose = false;
  bool debug = false;
  HttpSettings http;
  RetryPolicy retry; // pages and downloads alike
  int retries = 3;
  CaptchaSettings captcha; // the command and its timeout; the rest is chosen
  std::string captchaMode; // empty: chosen by what is there
  std::string ocrEngine = "cnn";
  std::string ocrModel; // empty: the installed or the build tree's
  bool json = false;
  std::string cookieJar;
  std::string logFile;
  // Its retry policy and verbosity are those of the whole run.
  DownloadSettings download;
  // get --downloader aria2
  std::string downloader = "plghost";
  std::string aria2Rpc;
  std::string aria2Secret;
  bool aria2Wait = false;
  // serve
  std::string listen = "127.0.0.1:6880";
  std::string stateDir;
  // serve --downloader aria2: its daemons, and where their secrets are
  std::vector<std::string> aria2Rpcs;
  int aria2Limit = 5;
  double aria2DownAfter = 30;
  std::string aria2SecretFile;
};

// The commands of plghost, added to app with their options bound to o.
struct Commands {
  CLI::App *resolve = nullptr;
  CLI::App *get = nullptr;
  CLI::App *serve = nullptr;
  CLI::App *plugins = nullptr;
};
Commands AddCommands(CLI::App &app, Options &o);

// The secret is taken; the command line, which every user of the machine
// can read in the process list, no longer shows it (curl does the same
// with passwords).
void HideSecretArgument(int argc, char **argv);

#endif
