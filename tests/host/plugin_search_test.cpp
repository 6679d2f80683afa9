// Where plghost finds its plug-ins, which of two alike it keeps, and how it
// reads its config file.
#include <filesystem>
#include <mutex>
#include <sstream>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "cli/config_file.h"
#include "plugin/plugin_registry.h"
#include "plugin/plugin_search.h"
#include "plugin_library.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Strings(const std::vector<fs::path> &paths) {
  std::vector<std::string> strings;
  for (const fs::path &path : paths)
    strings.push_back(path.string());
  return strings;
}

TEST(PluginFolders, SearchOrder) {
  // A binary, a copy of it elsewhere (an installed one), and a link to it.
  TempDir tree;
  fs::create_directories(tree / "build/host");
  fs::create_directories(tree / "usr/bin");
  WriteFile(tree / "build/host/plghost", "binary");
  WriteFile(tree / "usr/bin/plghost", "binary");
  fs::create_symlink(tree / "build/host/plghost", tree / "linked");
  const std::string build = tree / "build/host/plghost";
  const std::string rel = "../lib/plghost/plugins";
  const std::string installed = tree / "usr/lib/plghost/plugins";
  const std::string dist = tree / "dist";

  const struct {
    const char *what;
    std::vector<std::string> given;
    std::optional<std::string> listed, dataHome, home;
    std::string exe;
    std::vector<std::string> folders;
  } cases[] = {
      {"given folders are the only ones",
       {"/a", "/b/", "/a"},
       "/e",
       "/d",
       "/h",
       build,
       {"/a", "/b"}},
      {"the environment, the data folder, installed, build tree",
       {},
       "/e1::/e2/../e3:",
       "/d",
       "/h",
       build,
       {"/e1", "/e3", "/d/plghost/plugins",
        (tree / "build/lib/plghost/plugins"), dist}},
      {"an installed binary leaves the build tree out",
       {},
       std::nullopt,
       "/d",
       "/h",
       tree / "usr/bin/plghost",
       {"/d/plghost/plugins", installed}},
      {"a relative data home is not taken",
       {},
       std::nullopt,
       "share",
       "/h",
       tree / "usr/bin/plghost",
       {"/h/.local/share/plghost/plugins", installed}},
      {"no home at all",
       {},
       "/e",
       std::nullopt,
       std::nullopt,
       tree / "usr/bin/plghost",
       {"/e", installed}},
      {"the same folder twice is searched once",
       {},
       "/d/plghost/plugins/",
       "/d",
       "/h",
       tree / "linked",
       {"/d/plghost/plugins",
        (fs::path(tree.path()) / "../lib/plghost/plugins").lexically_normal(),
        dist}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PluginSearch search;
    search.given = c.given;
    search.listed = c.listed;
    search.dataHome = c.dataHome;
    search.home = c.home;
    search.exe = c.exe;
    search.installedRel = rel;
    search.buildExe = build;
    search.buildPlugins = dist;
    EXPECT_EQ(Strings(PluginFolders(search)), c.folders);
  }
}

TEST(PluginRegistry, FirstFolderWinsFileNamesAndHosts) {
  const fs::path built = fs::path(PluginPath("KalvoraLink")).parent_path();
  TempDir first, second;
  // Kalvora again under another name: its hosts are announced twice.
  fs::copy_file(built / "KalvoraLink.plg", first / "AKalvora.plg");
  fs::copy_file(built / "DurmelleLink.plg", first / "DurmelleLink.plg");
  for (const char *name : {"DurmelleLink", "KalvoraLink", "TessivoLink"})
    fs::copy_file(built / (std::string(name) + ".plg"),
                  second / (std::string(name) + ".plg"));
  WriteFile(second / "notes.txt", "not a plug-in");
  TempDir work;
  std::mutex logMutex;
  HostSettings settings;
  settings.logMutex = &logMutex;
  const fs::path a = fs::path(first.path()).lexically_normal();
  const fs::path b = fs::path(second.path()).lexically_normal();
  const PluginRegistry registry({a, first / "missing", b}, work.path(),
                                settings);

  std::vector<std::string> loaded;
  for (const auto &plugin : registry.plugins()) {
    EXPECT_TRUE(plugin->ok()) << plugin->error();
    loaded.push_back(plugin->path().string());
  }
  EXPECT_EQ(loaded, (std::vector<std::string>{
                        a / "AKalvora.plg", a / "DurmelleLink.plg",
                        b / "KalvoraLink.plg", b / "TessivoLink.plg"}));
  EXPECT_EQ(
      registry.notes(),
      (std::vector<std::string>{
          (b / "DurmelleLink.plg").string() + " is not loaded: " +
              (a / "DurmelleLink.plg").string() + " comes first",
          "the host kalvora.com of " + (b / "KalvoraLink.plg").string() +
              " goes to " + (a / "AKalvora.plg").string() + ", loaded first",
          "the host www.kalvora.com of " + (b / "KalvoraLink.plg").string() +
              " goes to " + (a / "AKalvora.plg").string() + ", loaded first"}));
  const struct {
    std::string link;
    fs::path plugin;
  } links[] = {
      {"http://kalvora.com/file/x", a / "AKalvora.plg"},
      {"http://www.durmelle.com/file/x", a / "DurmelleLink.plg"},
      {"http://tessivo.ru/download/x", b / "TessivoLink.plg"},
  };
  for (const auto &l : links) {
    const PluginSession *plugin = registry.ForLink(l.link);
    ASSERT_NE(plugin, nullptr) << l.link;
    EXPECT_EQ(plugin->path(), l.plugin) << l.link;
  }
}

TEST(ReadConfig, Entries) {
  std::istringstream in("# plghost\n"
                        "segments = 8\n"
                        "\n"
                        "  ; also a comment\n"
                        "captcha-cmd = \"solver --x = 1\"  \r\n"
                        "connect-to = [\"::a:1\", '::b:2' , ::c:3]\n"
                        "empty =\n"
                        "[get]\n"
                        "output='my files'\n"
                        "plugins = []\n");
  std::vector<ConfigEntry> entries;
  int line = 0;
  std::string error;
  ASSERT_TRUE(ReadConfig(in, entries, line, error)) << line << ": " << error;
  const struct {
    int line;
    std::string section, name;
    std::vector<std::string> values;
    bool list;
  } expected[] = {
      {2, "", "segments", {"8"}, false},
      {5, "", "captcha-cmd", {"solver --x = 1"}, false},
      {6, "", "connect-to", {"::a:1", "::b:2", "::c:3"}, true},
      {7, "", "empty", {""}, false},
      {9, "get", "output", {"my files"}, false},
      {10, "get", "plugins", {}, true},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].line, expected[i].line) << i;
    EXPECT_EQ(entries[i].section, expected[i].section) << i;
    EXPECT_EQ(entries[i].name, expected[i].name) << i;
    EXPECT_EQ(entries[i].values, expected[i].values) << i;
    EXPECT_EQ(entries[i].list, expected[i].list) << i;
  }
}

TEST(ReadConfig, MalformedLinesAreToldWithTheirNumber) {
  const struct {
    std::string text;
    int line;
    std::string error;
  } cases[] = {
      {"jobs = 2\nsegments 8\n", 2, "expected name = value"},
      {"# x\n= 8\n", 2, "expected name = value"},
      {"--jobs = 2\n", 1, "expected name = value"},
      {"max time = 2\n", 1, "expected name = value"},
      {"\n\n[get\n", 3, "a section is written [name]"},
      {"[]\n", 1, "a section is written [name]"},
      {"output = \"my files\n", 1, "no closing \""},
      {"connect-to = [\"::a:1, ::b:2]\n", 1, "no closing \""},
      {"connect-to = [::a:1, 'x]\n", 1, "no closing '"},
  };
  for (const auto &c : cases) {
    std::istringstream in(c.text);
    std::vector<ConfigEntry> entries;
    int line = 0;
    std::string error;
    EXPECT_FALSE(ReadConfig(in, entries, line, error)) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// An empty list gives the option no value, so it keeps its default; under
// the running command's section it still stands in for the lines before
// any section. Every refusal names its line, the file's text escaped.
TEST(ApplyConfigFile, EmptyListsAndRefusals) {
  const struct {
    std::string text;
    bool read;
    std::vector<std::string> plugins, connectTo;
    std::string err;
  } cases[] = {
      {"plugins = []\n", true, {}, {}, ""},
      {"plugins = [/a, /b]\nconnect-to = []\n", true, {"/a", "/b"}, {}, ""},
      {"plugins = /a\n[get]\nplugins = []\n", true, {}, {}, ""},
      {"plugins = /a\n[resolve]\nplugins = []\n", true, {"/a"}, {}, ""},
      {"plugins = []\nplugins = /b\n", true, {"/b"}, {}, ""},
      {"jobs = []\n", false, {}, {}, ":1: jobs takes one value\n"},
      {"\ncaptcha = \"\x1b]0;x\x07\"\n",
       false,
       {},
       {},
       ":2: --captcha: \\x1b]0;x\\x07 not in {auto,ocr,ask}\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const std::string file = dir / "config";
    WriteFile(file, c.text);
    CLI::App app;
    std::vector<std::string> plugins, connectTo;
    std::string jobs, captcha;
    CLI::App *get = app.add_subcommand("get");
    CLI::App *resolve = app.add_subcommand("resolve");
    for (CLI::App *command : {get, resolve}) {
      command->add_option("--plugins", plugins)->allow_extra_args(false);
      command->add_option("--connect-to", connectTo)->allow_extra_args(false);
      command->add_option("--jobs", jobs);
      command->add_option("--captcha", captcha)
          ->check(CLI::IsMember({"auto", "ocr", "ask"}));
    }
    const char *argv[] = {"plghost", "get"};
    app.parse(2, argv);
    testing::internal::CaptureStderr();
    const bool read = ApplyConfigFile(
        file, get, {get, resolve},
        [](const std::string &, const std::string &) { return true; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(err, c.err.empty() ? "" : "plghost: " + file + c.err);
    if (c.read) {
      EXPECT_EQ(plugins, c.plugins);
      EXPECT_EQ(connectTo, c.connectTo);
      EXPECT_EQ(get->get_option("--plugins")->count(), c.plugins.size());
    }
  }
}

} // namespace
