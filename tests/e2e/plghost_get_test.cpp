// plghost get against plgsim: each service's file saved byte for byte,
// the names a file takes beside others of its name, a file that is there
// already, and what a folder or disk that takes nothing more does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "plghost_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

TEST_F(Plghost, GetsEachServicesFileByteIdentical) {
  const struct {
    std::string link, file;
  } cases[] = {
      {"http://tessivo.ru/download/archive.bin", "archive.bin"},
      {"http://www.tessivo.com/download/notes.txt", "notes.txt"},
      {"http://kalvora.com/file/archive.bin", "archive.bin"},
      {"http://www.durmelle.com/file/archive.bin", "archive.bin"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.link);
    TempDir out;
    const ProcessResult r = Run(
        {"get", "--captcha-cmd", Answerer({kCode}), "-o", out.path(), c.link});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out / c.file + "\n");
    EXPECT_EQ(ReadFile(out / c.file), ReadFile(*files_ / c.file));
    EXPECT_FALSE(FileIsThere(out / (c.file + ".part")));
  }
}

TEST_F(Plghost, MaxTimeBoundsThePagesButNotADownloadsBody) {
  // Sent slowly: 3 MiB at 32 KiB each 20 ms take two seconds at least.
  StartSim({"--fault", "same-name"});
  TempDir out;
  const ProcessResult r = Run({"get", "--max-time", "1", "-o", out.path(),
                               "http://durmelle.com/file/archive.bin"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(out / "same.bin"), ReadFile(*files_ / "archive.bin"));
}

TEST_F(Plghost, ParallelDownloadsOfOneNameKeepTheirOwnFiles) {
  // Three services offer three different files, all as "same.bin", slowly
  // enough that the downloads overlap.
  StartSim({"--fault", "same-name"});
  TempDir out;
  const ProcessResult r =
      Run({"get", "-j", "3", "--captcha-cmd", Answerer({kCode}), "-o",
           out.path(), "http://tessivo.ru/download/part1.bin",
           "http://kalvora.com/file/part2.bin",
           "http://durmelle.com/file/part3.bin"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Tree(out.path()),
            (std::vector<std::string>{"same.1.bin", "same.2.bin", "same.bin"}));
  std::vector<std::string> got, sent;
  for (const std::string name : {"same.bin", "same.1.bin", "same.2.bin"})
    got.push_back(ReadFile(out / name));
  for (int i = 1; i <= 3; ++i)
    sent.push_back(ReadFile(*files_ / ("part" + std::to_string(i) + ".bin")));
  std::sort(got.begin(), got.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_TRUE(got == sent) << "the saved files are not the files sent";
}

TEST_F(Plghost, APartHeldByAnotherProcessIsNotTouched) {
  TempDir out;
  WriteFile(out / "archive.bin.part", "held");
  const int held = open((out / "archive.bin.part").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const ProcessResult r =
      Run({"get", "-o", out.path(), "http://durmelle.com/file/archive.bin"});
  close(held);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, out / "archive.1.bin\n");
  EXPECT_EQ(ReadFile(out / "archive.1.bin"), ReadFile(*files_ / "archive.bin"));
  EXPECT_EQ(ReadFile(out / "archive.bin.part"), "held");
}

TEST_F(Plghost, AFileThatIsThereIsKeptOrSkipped) {
  TempDir out;
  const std::string link = "http://durmelle.com/file/notes.txt";
  const std::string whole = ReadFile(*files_ / "notes.txt");
  ASSERT_EQ(Run({"get", "-o", out.path(), link}).exitCode, 0);
  // The same file again: nothing fetched, nothing new.
  const ProcessResult again = Run({"get", "-o", out.path(), link});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, out / "notes.txt\n");
  EXPECT_EQ(again.err, "plghost: " + out / "notes.txt" + ": already there\n");
  EXPECT_EQ(Tree(out.path()), std::vector<std::string>{"notes.txt"});

  // Another file under the name stays; the download takes the next name.
  WriteFile(out / "notes.txt", "my own notes");
  const ProcessResult other = Run({"get", "-o", out.path(), link});
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_EQ(other.out, out / "notes.1.txt\n");
  EXPECT_EQ(ReadFile(out / "notes.txt"), "my own notes");
  EXPECT_EQ(ReadFile(out / "notes.1.txt"), whole);

  // Replaced only when asked to.
  const ProcessResult replaced =
      Run({"get", "--overwrite", "-o", out.path(), link});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_EQ(ReadFile(out / "notes.txt"), whole);
  EXPECT_EQ(Tree(out.path()),
            (std::vector<std::string>{"notes.1.txt", "notes.txt"}));
}

TEST_F(Plghost, LocalWriteFailuresExit23) {
  const std::string link = "http://durmelle.com/file/archive.bin";
  const std::string whole = ReadFile(*files_ / "archive.bin");
  // An output folder that cannot be made: said before any link is resolved.
  WriteFile(scratch_ / "a-file", "");
  const ProcessResult folder =
      Run({"get", "--captcha-cmd", Answerer({kCode}), "-o",
           scratch_ / "a-file/out", "http://tessivo.ru/download/notes.txt"});
  EXPECT_EQ(folder.exitCode, 23);
  EXPECT_EQ(folder.err, "plghost: cannot create the output folder " +
                            scratch_ / "a-file/out" + ": Not a directory\n");
  EXPECT_TRUE(AnswererCalls().empty());

  // A full disk, played by a file size limit of 1 MiB: the part keeps
  // what was written, and a later run resumes it.
  TempDir out;
  const ProcessResult full = RunProcess(
      {"/bin/bash", "-c", "ulimit -f 1024; trap '' XFSZ; exec \"$@\"", "bash",
       PLGHOST_PATH, "get", "--connect-to", ConnectTo(), "-o", out.path(),
       link});
  EXPECT_EQ(full.exitCode, 23) << full.err;
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
  EXPECT_NE(full.err.find("cannot write " + out / "archive.bin.part"),
            std::string::npos)
      << full.err;
  const std::string part = ReadFile(out / "archive.bin.part");
  EXPECT_GT(part.size(), 0u);
  EXPECT_EQ(part, whole.substr(0, part.size()));
  EXPECT_EQ(Run({"get", "-o", out.path(), link}).exitCode, 0);
  EXPECT_EQ(ReadFile(out / "archive.bin"), whole);

  // A cookie jar that cannot be written, after all the work.
  const ProcessResult jar =
      Run({"resolve", "--cookie-jar", scratch_ / "missing/jar.txt", link});
  EXPECT_EQ(jar.exitCode, 23);
  EXPECT_EQ(jar.out, "http://dl.durmelle.com/get/archive.bin/archive.bin\n");
  EXPECT_NE(jar.err.find("cannot write the cookie jar"), std::string::npos)
      << jar.err;
}

} // namespace
