// What plghost writes into the user's folders: downloads' parts and their
// final names, and the cookie jar; and the addresses it refuses to fetch.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "download/part_file.h"
#include "net/cookie_jar.h"
#include "net/http_client.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Entries(const TempDir &dir) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using Claim = PartFile::Claim;

TEST(PartFile, TakesTheNameAndPutsThePartInPlace) {
  TempDir dir;
  PartFile part;
  ASSERT_EQ(part.Take(dir.path(), "a.zip", 3, false), Claim::kTaken);
  EXPECT_EQ(part.path(), dir / "a.zip.part");
  EXPECT_EQ(part.sizeWhenTaken(), 0);
  ASSERT_EQ(write(part.fd(), "abc", 3), 3);
  ASSERT_TRUE(part.Place()) << part.error();
  EXPECT_EQ(part.file(), dir / "a.zip");
  EXPECT_EQ(ReadFile(dir / "a.zip"), "abc");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.zip"});
}

TEST(PartFile, AFileThatIsThereIsNeverReplaced) {
  const struct {
    int64_t expected;
    bool overwrite;
    Claim claim;
    std::string part; // the part taken, when one is
  } cases[] = {
      {4, false, Claim::kAlreadyThere, ""},       // same size: already there
      {5, false, Claim::kTaken, "a.1.zip.part"},  // another file: next name
      {-1, false, Claim::kTaken, "a.1.zip.part"}, // size unknown: next name
      {4, true, Claim::kTaken, "a.zip.part"},     // replaced on purpose
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.part + " " + std::to_string(c.expected));
    TempDir dir;
    WriteFile(dir / "a.zip", "mine");
    PartFile part;
    ASSERT_EQ(part.Take(dir.path(), "a.zip", c.expected, c.overwrite), c.claim);
    if (c.claim == Claim::kAlreadyThere) {
      EXPECT_EQ(part.file(), dir / "a.zip");
      continue;
    }
    EXPECT_EQ(part.path(), dir / c.part);
    ASSERT_EQ(write(part.fd(), "new", 3), 3);
    ASSERT_TRUE(part.Place()) << part.error();
    EXPECT_EQ(ReadFile(dir / "a.zip"), c.overwrite ? "new" : "mine");
    if (!c.overwrite) {
      EXPECT_EQ(ReadFile(dir / "a.1.zip"), "new");
    }
  }
}

TEST(PartFile, APartHeldElsewhereIsLeftAloneAndResumedOnceFree) {
  TempDir dir;
  WriteFile(dir / "a.zip.part", "half");
  // Another download holds it, in this process or another.
  const int other = open((dir / "a.zip.part").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  {
    PartFile second;
    ASSERT_EQ(second.Take(dir.path(), "a.zip", 8, false), Claim::kTaken);
    EXPECT_EQ(second.path(), dir / "a.1.zip.part");
  } // released while empty: removed
  close(other);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"a.zip.part"});
  PartFile resumed;
  ASSERT_EQ(resumed.Take(dir.path(), "a.zip", 8, false), Claim::kTaken);
  EXPECT_EQ(resumed.path(), dir / "a.zip.part");
  EXPECT_EQ(resumed.sizeWhenTaken(), 4);
  resumed.Release(); // not made by this claim: kept
  EXPECT_EQ(ReadFile(dir / "a.zip.part"), "half");
}

TEST(PartFile, ANameTakenMeanwhileSendsThePartToTheNextFreeName) {
  TempDir dir;
  PartFile part;
  ASSERT_EQ(part.Take(dir.path(), "a.zip", -1, false), Claim::kTaken);
  ASSERT_EQ(write(part.fd(), "new", 3), 3);
  WriteFile(dir / "a.zip", "appeared");
  WriteFile(dir / "a.1.zip", "appeared too");
  ASSERT_TRUE(part.Place()) << part.error();
  EXPECT_EQ(part.file(), dir / "a.2.zip");
  EXPECT_EQ(ReadFile(dir / "a.zip"), "appeared");
  EXPECT_EQ(ReadFile(dir / "a.1.zip"), "appeared too");
  EXPECT_EQ(ReadFile(dir / "a.2.zip"), "new");
}

TEST(PartFile, ALinkWhereThePartWouldGoIsNotFollowed) {
  TempDir dir, elsewhere;
  WriteFile(elsewhere / "victim", "keep");
  fs::create_symlink(elsewhere / "victim", dir / "a.zip.part");
  PartFile part;
  ASSERT_EQ(part.Take(dir.path(), "a.zip", -1, false), Claim::kTaken);
  EXPECT_EQ(part.path(), dir / "a.1.zip.part");
  ASSERT_EQ(write(part.fd(), "new", 3), 3);
  ASSERT_TRUE(part.Place());
  EXPECT_EQ(ReadFile(elsewhere / "victim"), "keep");
}

TEST(PartFile, AFolderThatCannotBeWrittenFails) {
  TempDir dir;
  PartFile part;
  EXPECT_EQ(part.Take(dir / "missing", "a.zip", -1, false), Claim::kFailed);
  EXPECT_NE(part.error().find("cannot write"), std::string::npos)
      << part.error();
}

TEST(WriteCookieJar, OwnerOnlyFromTheStartAndNoLinkFollowed) {
  TempDir dir, elsewhere;
  WriteFile(elsewhere / "victim", "keep");
  fs::create_symlink(elsewhere / "victim", dir / "jar.txt");
  const mode_t umaskWas = umask(0);
  std::string error;
  const bool written = WriteCookieJar(dir / "jar.txt", {"a\tb", "c\td"}, error);
  umask(umaskWas);
  ASSERT_TRUE(written) << error;
  struct stat st;
  ASSERT_EQ(lstat((dir / "jar.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(dir / "jar.txt"),
            "# Netscape HTTP Cookie File\na\tb\nc\td\n");
  EXPECT_EQ(ReadFile(elsewhere / "victim"), "keep");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"jar.txt"});
}

TEST(WriteCookieJar, FailuresAreReportedAndLeaveNothing) {
  TempDir dir;
  fs::create_directory(dir / "a-folder");
  for (const std::string &path : {dir / "missing/jar.txt", dir / "a-folder"}) {
    std::string error;
    EXPECT_FALSE(WriteCookieJar(path, {"a\tb"}, error)) << path;
    EXPECT_NE(error.find("cannot write the cookie jar"), std::string::npos)
        << error;
  }
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"a-folder"});
  EXPECT_TRUE(fs::is_empty(dir / "a-folder"));
}

TEST(HttpClient, OtherSchemesAreRefusedBeforeAnyRequest) {
  HttpClient client({});
  for (const char *url :
       {"file:///etc/hostname", "FILE:///etc/passwd", "ftp://127.0.0.1/x",
        "dict://127.0.0.1:1/x", "localhost/x", ""}) {
    SCOPED_TRACE(url);
    bool sinkCalled = false;
    const HttpResponse responses[] = {
        client.Get(url), client.Post(url, "a=1"), client.Head(url),
        client.Fetch(url, [&](const HttpResponse &, const char *, size_t) {
          sinkCalled = true;
          return true;
        })};
    for (const HttpResponse &r : responses) {
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(r.refused);
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.error.find("only http and https"), std::string::npos)
          << r.error;
    }
    EXPECT_FALSE(sinkCalled);
  }
  EXPECT_NE(client.Get("file:///etc/hostname").error.find("a file: address"),
            std::string::npos);
}

} // namespace
