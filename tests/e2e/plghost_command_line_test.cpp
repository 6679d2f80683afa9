// plghost's command line: what it refuses, each with one line that says
// why, before any link is resolved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plghost_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

TEST_F(Plghost, NoLinksIsABadCommandLine) {
  const std::string empty = scratch_ / "empty.txt";
  WriteFile(empty, "# nothing\n\n");
  EXPECT_EQ(Run({"resolve", "-i", empty}).exitCode, 15);
  EXPECT_EQ(Run({"resolve", "-i", scratch_ / "missing.txt"}).exitCode, 15);
}

TEST_F(Plghost, BadCommandLines) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{PLGHOST_PATH},
        {PLGHOST_PATH, "resolve"},
        {PLGHOST_PATH, "fetch", "http://a/"}}) {
    EXPECT_EQ(RunProcess(args).exitCode, 15) << args.size();
  }
  EXPECT_EQ(RunProcess({PLGHOST_PATH, "get", "--help"}).exitCode, 0);
}

TEST_F(Plghost, EachWrongNumberOrConnectToGetsOneLine) {
  const struct {
    std::vector<std::string> options;
    std::string errLine;
  } cases[] = {
      {{"-j", "0"}, "--jobs must be at least 1"},
      {{"-j", "x"}, "--jobs takes a whole number, not \"x\""},
      {{"-j", "101"}, "--jobs must be at most 100"},
      {{"--retries", "-1"}, "--retries must be at least 0"},
      {{"--retries", "99999999999999999999"}, "--retries must be at most 100"},
      {{"--transfer-retries", "-1"}, "--transfer-retries must be at least 0"},
      {{"--captcha-timeout", "0"}, "--captcha-timeout must be at least 1"},
      {{"--captcha-timeout", "1.5"},
       "--captcha-timeout takes a whole number, not \"1.5\""},
      {{"--max-time", "0"}, "--max-time must be more than 0"},
      {{"--max-time", "inf"},
       "--max-time takes a number of seconds, not \"inf\""},
      {{"--max-time", "86401"}, "--max-time must be at most 86400"},
      {{"--speed-time", "0"}, "--speed-time must be at least 1"},
      {{"--speed-limit", "0"}, "--speed-limit must be at least 1 byte"},
      {{"--max-page-size", "5G"}, "--max-page-size must be at most 4 GiB"},
      {{"-s", "0"}, "--segments must be at least 1"},
      {{"--segments", "17"}, "--segments must be at most 16"},
      {{"--min-segment", "0"}, "--min-segment must be at least 1 byte"},
      {{"--limit-rate", "fast"},
       "--limit-rate takes a size such as 32M (k, M, G: KiB, MiB, GiB), not "
       "\"fast\""},
      {{"--max-page-size", "1T"},
       "--max-page-size takes a size such as 32M (k, M, G: KiB, MiB, GiB), "
       "not \"1T\""},
      {{"--connect-to", "garbage"},
       "--connect-to \"garbage\": not HOST1:PORT1:HOST2:PORT2"},
      {{"--connect-to", "::127.0.0.1:99999"},
       "--connect-to \"::127.0.0.1:99999\": port \"99999\" is not a number "
       "from 1 to 65535"},
      {{"--wait", "--json"},
       "--aria2-rpc, --aria2-secret and --wait go with --downloader aria2"},
      {{"--downloader", "aria2", "--aria2-rpc", "ftp://h/jsonrpc"},
       "--aria2-rpc takes an http or https address, not \"ftp://h/jsonrpc\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    std::vector<std::string> args = {PLGHOST_PATH, "get"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("http://durmelle.com/file/notes.txt");
    const ProcessResult r = RunProcess(args);
    EXPECT_EQ(r.exitCode, 15);
    EXPECT_EQ(r.err, "plghost: " + c.errLine + "\n");
  }
}

} // namespace
