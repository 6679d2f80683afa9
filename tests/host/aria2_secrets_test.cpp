// Where serve's aria2 secrets come from: a file only its owner may read,
// with a line for every daemon or one per daemon.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "cli/aria2_secrets.h"
#include "temp_dir.h"

namespace {

std::string Write(const TempDir &dir, const std::string &text, mode_t mode) {
  const std::string path = dir / "secrets";
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
  return path;
}

TEST(ReadAria2SecretFile, RefusedWhenOthersMayReadIt) {
  TempDir dir;
  const struct {
    mode_t mode;
    bool taken;
  } cases[] = {{0600, true},  {0400, true},  {0640, false},
               {0604, false}, {0620, false}, {0700, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string path = Write(dir, "Zq8secret\n", c.mode);
    Aria2SecretFile secrets;
    std::string error;
    EXPECT_EQ(ReadAria2SecretFile(path, secrets, error), c.taken);
    EXPECT_EQ(error.find("Zq8secret"), std::string::npos);
    if (!c.taken) {
      EXPECT_NE(error.find("group or others may read it"), std::string::npos)
          << error;
      EXPECT_NE(error.find("chmod 600"), std::string::npos);
    }
  }
  Aria2SecretFile secrets;
  std::string error;
  EXPECT_FALSE(ReadAria2SecretFile(dir / "missing", secrets, error));
  EXPECT_EQ(error,
            "--aria2-secret-file " + (dir / "missing") + ": cannot be opened");
}

TEST(ServeDaemons, EachDaemonsSecretFromTheFileOrWhatStandsForAll) {
  TempDir dir;
  Options o;
  o.aria2Limit = 7;
  o.aria2Rpcs = {"http://127.0.0.1:6801/jsonrpc",
                 "http://me:pw@127.0.0.1:6802/jsonrpc",
                 "http://127.0.0.1:6803/jsonrpc"};
  o.aria2SecretFile = Write(dir,
                            "# the pool\n"
                            "http://127.0.0.1:6801/jsonrpc  one\r\n"
                            "\n"
                            "http://127.0.0.1:6802/jsonrpc two\n",
                            0600);
  o.aria2Secret = "from-config";
  std::vector<Aria2Daemon> daemons;
  std::string error;
  ASSERT_TRUE(ServeDaemons(o, daemons, error)) << error;
  ASSERT_EQ(daemons.size(), 3u);
  EXPECT_EQ(daemons[0].secret, "one");
  EXPECT_EQ(daemons[1].secret, "two"); // by its address as shown
  EXPECT_EQ(daemons[1].rpcUrl, "http://me:pw@127.0.0.1:6802/jsonrpc");
  EXPECT_EQ(daemons[2].secret, "from-config");
  EXPECT_EQ(daemons[2].limit, 7);

  // A line for all wins over the config file's.
  o.aria2SecretFile = Write(dir, "for-all\n", 0600);
  daemons.clear();
  ASSERT_TRUE(ServeDaemons(o, daemons, error));
  EXPECT_EQ(daemons[2].secret, "for-all");

  o.aria2SecretFile = Write(dir, "a\nb\n", 0600);
  daemons.clear();
  EXPECT_FALSE(ServeDaemons(o, daemons, error));
  EXPECT_EQ(error, "--aria2-secret-file " + o.aria2SecretFile +
                       ":2: a second line for every daemon");

  // None given: the default address.
  Options none;
  none.aria2Secret = "s";
  daemons.clear();
  ASSERT_TRUE(ServeDaemons(none, daemons, error));
  ASSERT_EQ(daemons.size(), 1u);
  EXPECT_EQ(daemons[0].rpcUrl, kDefaultAria2Rpc);
  EXPECT_EQ(daemons[0].secret, "s");
}

} // namespace
