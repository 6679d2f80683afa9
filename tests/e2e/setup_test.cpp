// Where plghost finds its plug-ins (folders from the options and the
// environment, the first of two alike kept) and the defaults its config
// file sets, run as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "plghost_fixture.h"
#include "plugin_library.h"

namespace {

using namespace e2e;

// Derived from the path of one built plug-in and normalized, because the tests compare it as text
// with the folders that plghost prints.
const fs::path &BuiltPlugins() {
  static const fs::path dir =
      fs::path(PluginPath("KalvoraLink")).parent_path().lexically_normal();
  return dir;
}

// to is the full path of the copy, not a folder, so a plug-in can be given another file name.
// Missing folders are created; a file already there makes copy_file throw.
void CopyPlugin(const std::string &name, const fs::path &to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(BuiltPlugins() / (name + ".plg"), to);
}

TEST_F(Plghost, PluginsCommandListsTheAnnouncedHosts) {
  const ProcessResult r = RunPlghost({"plugins"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The exact text is compared, so the order of the plug-ins and of the hosts of each is tested
  // along with the names.
  EXPECT_EQ(r.out, BuiltPlugins().string() +
                       ":\n"
                       "  DurmelleLink.plg: durmelle.com www.durmelle.com\n"
                       "  KalvoraLink.plg: kalvora.com www.kalvora.com\n"
                       "  TessivoLink.plg: tessivo.ru www.tessivo.ru "
                       "tessivo.com www.tessivo.com tessivo.net "
                       "www.tessivo.net tessivo.org\n");
}

// A user's folder ahead of the build's: a plug-in file of the same name
// and a second plug-in for Kalvora's hosts both lose to the first folder's.
TEST_F(Plghost, FirstFolderWinsAndTheListingTellsWhere) {
  const fs::path mine = fs::path(scratch_ / "mine").lexically_normal();
  // The same plug-in under another file name: it does not hide KalvoraLink.plg, which is still
  // loaded, but it takes its hosts. The DurmelleLink copy keeps its name and so keeps the built
  // file from being loaded at all.
  CopyPlugin("KalvoraLink", mine / "AKalvora.plg");
  CopyPlugin("DurmelleLink", mine / "DurmelleLink.plg");
  const fs::path built = BuiltPlugins();
  // The two ways to lose read differently: a file of the same name is told once as not loaded, a
  // host announced twice is told once per host. These lines are expected again from resolve below.
  const std::string shadowed =
      "plghost: " + (built / "DurmelleLink.plg").string() +
      " is not loaded: " + (mine / "DurmelleLink.plg").string() +
      " comes first\n"
      "plghost: the host kalvora.com of " +
      (built / "KalvoraLink.plg").string() + " goes to " +
      (mine / "AKalvora.plg").string() +
      ", loaded first\n"
      "plghost: the host www.kalvora.com of " +
      (built / "KalvoraLink.plg").string() + " goes to " +
      (mine / "AKalvora.plg").string() + ", loaded first\n";

  // The slash at the end of the second folder is deliberate: it has to be gone wherever the folder
  // is printed.
  const ProcessResult text = RunPlghost(
      {"plugins", "-v", "--plugins", mine, "--plugins", built.string() + "/"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out,
            mine.string() +
                ":\n"
                "  AKalvora.plg: kalvora.com www.kalvora.com\n"
                "  DurmelleLink.plg: durmelle.com www.durmelle.com\n" +
                built.string() +
                ":\n"
                "  KalvoraLink.plg: kalvora.com www.kalvora.com\n"
                "  TessivoLink.plg: tessivo.ru www.tessivo.ru "
                "tessivo.com www.tessivo.com tessivo.net "
                "www.tessivo.net tessivo.org\n");
  // -v names the folders in the order searched, before what was found to be shadowed in them.
  EXPECT_EQ(text.err, "plghost: searched " + mine.string() +
                          "\n"
                          "plghost: searched " +
                          built.string() + "\n" + shadowed);

  const ProcessResult json =
      RunPlghost({"plugins", "--json", "--plugins", mine, "--plugins", built});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  // Without -v the shadowed plug-ins are not mentioned, so the output for scripts comes with an
  // empty error stream.
  EXPECT_EQ(json.err, "");
  std::istringstream lines(json.out);
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);)
    objects.push_back(nlohmann::json::parse(line));
  // One object per line: AKalvora and DurmelleLink from the first folder, KalvoraLink and
  // TessivoLink from the second. The built DurmelleLink is missing because it is not loaded.
  ASSERT_EQ(objects.size(), 4u) << json.out;
  // The whole object is compared, so an added or missing key fails too. The plug-in goes by its
  // file's name, AKalvora, although the content is KalvoraLink's.
  nlohmann::json first = {{"plugin", "AKalvora"},
                          {"file", (mine / "AKalvora.plg").string()},
                          {"folder", mine.string()},
                          {"hosts", {"kalvora.com", "www.kalvora.com"}},
                          {"error", nullptr}};
  EXPECT_EQ(objects[0], first);
  // Index 2 is the first plug-in of the second folder. It stays in the listing even though both
  // its hosts go elsewhere.
  EXPECT_EQ(objects[2]["file"], (built / "KalvoraLink.plg").string());
  EXPECT_EQ(objects[2]["folder"], built.string());

  // A link of a host announced twice goes to the first folder's plug-in:
  // the captcha command is told its name.
  const ProcessResult resolved = Run(
      {"resolve", "-v", "--plugins", mine, "--plugins", built, "--captcha-cmd",
       Answerer({kCode}), "http://kalvora.com/file/notes.txt"});
  EXPECT_EQ(resolved.exitCode, 0) << resolved.err;
  EXPECT_NE(resolved.err.find(shadowed), std::string::npos) << resolved.err;
  const std::vector<std::string> calls = AnswererCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The space after the name keeps a longer name with the same beginning from passing.
  EXPECT_EQ(calls[0].rfind("AKalvora ", 0), 0u) << calls[0];
}

// Without --plugins: $PLGHOST_PLUGINS, the user's data folder, the
// installed folder next to the binary (not there in a build tree), and the
// build tree's own; missing folders are passed over.
TEST_F(Plghost, FoldersFromTheEnvironment) {
  const std::string listed = scratch_ / "listed";
  const std::string data = scratch_ / "share";
  CopyPlugin("DurmelleLink", listed + "/DurmelleLink.plg");
  CopyPlugin("TessivoLink", data + "/plghost/plugins/TessivoLink.plg");
  // The doubled colon leaves an empty entry in the list. It has to be skipped: the expected output
  // has no search line for it, only for the two named folders.
  const ProcessResult r = RunPlghost(
      {"plugins", "-v"}, {"PLGHOST_PLUGINS=" + listed + "::" + scratch_ / "no",
                          "XDG_DATA_HOME=" + data});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The order of these lines is the order of precedence. The installed folder depends on where the
  // binary was built, so a * stands for its beginning.
  EXPECT_TRUE(Matches("plghost: searched " + listed +
                          "\n"
                          "plghost: searched " +
                          scratch_ / "no" +
                          " (not there)\n"
                          "plghost: searched " +
                          data +
                          "/plghost/plugins\n"
                          "plghost: searched */plghost/plugins (not there)\n"
                          "plghost: searched " +
                          BuiltPlugins().string() +
                          "\n"
                          "plghost: " +
                          (BuiltPlugins() / "DurmelleLink.plg").string() +
                          " is not loaded: " + listed +
                          "/DurmelleLink.plg comes first\n"
                          "plghost: " +
                          (BuiltPlugins() / "TessivoLink.plg").string() +
                          " is not loaded: " + data +
                          "/plghost/plugins/TessivoLink.plg comes first\n",
                      r.err))
      << r.err;
  // Each folder lists only what was loaded from it. The build tree is left with KalvoraLink, as
  // the copies in the two earlier folders come before its other two.
  EXPECT_TRUE(Matches(listed + ":\n  DurmelleLink.plg: *\n" + data +
                          "/plghost/plugins:\n  TessivoLink.plg: *\n" +
                          BuiltPlugins().string() + ":\n  KalvoraLink.plg: *\n",
                      r.out))
      << r.out;

  // Given folders are the only ones; with nothing in them, all are named.
  const std::string empty = scratch_ / "empty";
  fs::create_directories(empty);
  // PLGHOST_PLUGINS names a folder that does hold a plug-in, so the failure shows that it is not
  // consulted once --plugins is given.
  const ProcessResult none =
      RunPlghost({"plugins", "--plugins", empty, "--plugins", scratch_ / "no"},
                 {"PLGHOST_PLUGINS=" + listed});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.out, "");
  // The message names both folders, the empty one and the one that does not exist, without telling
  // them apart.
  EXPECT_EQ(none.err,
            "plghost: no plug-ins in " + empty + ", " + scratch_ / "no" + "\n");
}

// A copy of the binary in a prefix of its own finds the plug-ins installed
// beside it, and not the build tree's.
TEST_F(Plghost, InstalledFolderIsFoundFromTheBinary) {
  const fs::path prefix = fs::path(scratch_ / "prefix").lexically_normal();
  fs::create_directories(prefix / "bin");
  // A real copy, so that the path of the running binary lies in the prefix and the search starts
  // from there.
  fs::copy_file(PLGHOST_PATH, prefix / "bin/plghost");
  // With PLGHOST_PLUGINS dropped and the XDG folders in scratch, no plug-in from the machine or
  // the user can turn up, and the search is left with the data folder and what belongs to the
  // binary.
  const std::vector<std::string> args = {"/usr/bin/env",
                                         "-u",
                                         "PLGHOST_PLUGINS",
                                         "XDG_CONFIG_HOME=" +
                                             scratch_ / "config",
                                         "XDG_DATA_HOME=" + scratch_ / "data",
                                         (prefix / "bin/plghost").string(),
                                         "plugins",
                                         "-v"};
  // Run first with nothing installed: the complaint tells which folder the binary looks in, so the
  // test need not know the layout below the prefix.
  const ProcessResult bare = RunProcess(args);
  EXPECT_EQ(bare.exitCode, 2);
  // The data folder, then the installed one; no build tree.
  const std::regex searched("plghost: searched (.*) \\(not there\\)\n"
                            "plghost: searched (.*) \\(not there\\)\n"
                            "plghost: no plug-ins in .*\n");
  std::smatch folders;
  // The whole text has to match and a dot does not match a line end, so a third searched folder,
  // such as the build tree's, would fail here.
  ASSERT_TRUE(std::regex_match(bare.err, folders, searched)) << bare.err;
  // The second group is the installed folder; the first is the user's data folder.
  const fs::path installed = folders[2].str();
  // The slash makes sure that the folder lies inside the prefix and not in a neighbour whose name
  // only begins alike.
  EXPECT_EQ(installed.string().rfind(prefix.string() + "/", 0), 0u)
      << installed;

  CopyPlugin("DurmelleLink", installed / "DurmelleLink.plg");
  const ProcessResult found = RunProcess(args);
  EXPECT_EQ(found.exitCode, 0) << found.err;
  // Just the one plug-in copied in is listed; those of the build tree would show here if they were
  // still found.
  EXPECT_EQ(found.out, installed.string() +
                           ":\n  DurmelleLink.plg: durmelle.com "
                           "www.durmelle.com\n");
}

// The config file's values are defaults: the command line wins, a
// command's section wins over the lines for all, and a name of another
// command is passed over.
TEST_F(Plghost, ConfigFileSetsDefaults) {
  const std::string saved = scratch_ / "saved";
  const std::string other = scratch_ / "other";
  const std::string config = scratch_ / "plghost.conf";
  // Lines before the first section hold for all commands, those after [resolve] for that command
  // alone. connect-to is written as a list here and as a bare value further down; both forms are
  // accepted.
  WriteFile(config, "# plghost's defaults\n"
                    "connect-to = [\"" +
                        ConnectTo() +
                        "\"]\n"
                        "output = " +
                        saved +
                        "\n"
                        "segments = 2\n"
                        "[resolve]\n"
                        "json = true\n");
  const std::string link = "http://durmelle.com/file/notes.txt";
  const ProcessResult got = RunPlghost({"get", "--config", config, link});
  EXPECT_EQ(got.exitCode, 0) << got.err;
  // get prints the path of the finished file, which shows that the output folder came from the
  // config file.
  EXPECT_EQ(got.out, saved + "/notes.txt\n");
  EXPECT_EQ(ReadFile(saved + "/notes.txt"), ReadFile(*files_ / "notes.txt"));

  const ProcessResult overridden =
      RunPlghost({"get", "--config", config, "-o", other, link});
  EXPECT_EQ(overridden.exitCode, 0) << overridden.err;
  // The same config with -o: the folder given on the command line replaces the file's.
  EXPECT_EQ(overridden.out, other + "/notes.txt\n");

  // resolve has no segments or output, and its section asks for JSON.
  const ProcessResult resolved =
      RunPlghost({"resolve", "--config", config, link});
  // A value for all commands that resolve does not know is passed over. The same name inside its
  // own section is an error, as the next test shows.
  EXPECT_EQ(resolved.exitCode, 0) << resolved.err;
  EXPECT_NE(resolved.out.find("\"direct_link\":\"http://dl.durmelle.com/get/"
                              "notes.txt/notes.txt\""),
            std::string::npos)
      << resolved.out;

  // The user's own file, found without --config; a command-line list
  // replaces the file's.
  fs::create_directories(scratch_ / "config/plghost");
  // This connect-to sends every connection to port 1 of the local machine, so the link can be
  // resolved only if the list on the command line replaces it and is not added to it.
  WriteFile(scratch_ / "config/plghost/config",
            "json = true\nconnect-to = ::127.0.0.1:1\n");
  const ProcessResult user = Run({"resolve", link});
  EXPECT_EQ(user.exitCode, 0) << user.err;
  EXPECT_NE(user.out.find("\"direct_link\":\"http://dl.durmelle.com/get/"
                          "notes.txt/notes.txt\""),
            std::string::npos)
      << user.out;
}

TEST_F(Plghost, WrongConfigLinesAreToldWithTheirPlace) {
  const struct {
    std::string text, errLine;
  } cases[] = {
      {"# defaults\n\nsegmets = 8\n", "3: unknown option \"segmets\""},
      {"segments = 17\n", "1: segments must be at most 16"},
      {"jobs = 2\njobs = x\n", "2: jobs takes a whole number, not \"x\""},
      {"max-page-size = 5G\n", "1: max-page-size must be at most 4 GiB"},
      {"connect-to = ::127.0.0.1:1\nconnect-to = [garbage]\n",
       "2: connect-to \"garbage\": not HOST1:PORT1:HOST2:PORT2"},
      {"jobs = [1, 2]\n", "1: jobs takes one value"},
      {"help = true\n", "1: unknown option \"help\""},
      {"URL = http://durmelle.com/\n", "1: unknown option \"URL\""},
      {"[get]\n[resolve]\nsegments = 2\n",
       "3: unknown option \"segments\" in [resolve]"},
      {"[daemon]\nport = 80\n", "2: unknown section [daemon]"},
      {"[serve]\nport = 80\n", "2: unknown option \"port\" in [serve]"},
      {"segments 8\n", "1: expected name = value"},
      {"captcha = maybe\n", "1: *"},
      {"verbose = maybe\n", "1: *"},
  };
  fs::create_directories(scratch_ / "home/.config/plghost");
  const std::string config = scratch_ / "home/.config/plghost/config";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Written over for each case, so one wrong line at a time is in force.
    WriteFile(config, c.text);
    // The user's own file, shown from the home folder.
    const ProcessResult r =
        RunPlghost({"get", "http://durmelle.com/file/notes.txt"},
                   {"HOME=" + scratch_ / "home", "XDG_CONFIG_HOME="});
    // A wrong config stops the command before any work: status 15 and nothing printed to the
    // output.
    EXPECT_EQ(r.exitCode, 15);
    EXPECT_EQ(r.out, "");
    // An empty XDG_CONFIG_HOME counts as not set, so the file is looked for under HOME/.config,
    // and the message shortens the home folder to ~.
    EXPECT_TRUE(
        Matches("plghost: ~/.config/plghost/config:" + c.errLine + "\n", r.err))
        << r.err;
  }

  // A file given that cannot be read is an error; the user's may be
  // missing.
  const struct {
    // The second entry is a folder created above for the user's config, so it exists but cannot be
    // read as a file. The system's own reason is expected in the message.
    std::string file, why;
  } unread[] = {{scratch_ / "none.conf", "No such file or directory"},
                {scratch_ / "home", "Is a directory"}};
  for (const auto &u : unread) {
    const ProcessResult r = RunPlghost(
        {"resolve", "--config", u.file, "http://durmelle.com/file/notes.txt"});
    EXPECT_EQ(r.exitCode, 15);
    EXPECT_EQ(r.err, "plghost: cannot read the config file " + u.file + ": " +
                         u.why + "\n");
  }
}

} // namespace
