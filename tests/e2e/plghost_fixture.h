// The fixture of plghost's end-to-end tests: a plgsim started for each
// test on the suite's files, plghost run against it (under
// $PLGHOST_WRAPPER when set), captcha commands that answer as told, and a
// few helpers to look at what was written.
#ifndef PLG_TESTS_E2E_PLGHOST_FIXTURE_H
#define PLG_TESTS_E2E_PLGHOST_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;

// Three characters fit both captcha services.
inline const std::string kCode = "k7m";

// Pseudo-random bytes of every value, larger than one transfer buffer;
// each seed its own.
inline std::string Blob(size_t size, uint32_t seed = 2463534242u) {
  std::string bytes(size, '\0');
  uint32_t x = seed;
  for (char &c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// Every entry under dir, as paths relative to it, sorted.
inline std::vector<std::string> Tree(const std::string &dir) {
  std::vector<std::string> entries;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    entries.push_back(fs::relative(e.path(), dir).string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// stderr without valgrind's own notes ("--PID-- WARNING: unhandled
// syscall" and the like), which --quiet leaves in; its error reports go
// to the exit status.
inline std::string WithoutValgrindNotes(const std::string &err) {
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    const size_t digits = line.rfind("--", 0) == 0
                              ? line.find_first_not_of("0123456789", 2)
                              : std::string::npos;
    if (digits != std::string::npos && digits > 2 &&
        line.compare(digits, 2, "--") == 0) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

// Whether text is pattern, in which each * stands for any run of
// characters within a line.
inline bool Matches(const std::string &pattern, const std::string &text) {
  std::string expression;
  for (const char c : pattern) {
    if (c == '*')
      expression += "[^\n]*";
    else if (std::string("\\^$.|?+()[]{}").find(c) != std::string::npos)
      expression += std::string("\\") + c;
    else
      expression += c;
  }
  return std::regex_match(text, std::regex(expression));
}

// Lines of text that contain part.
inline int Count(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The spans that the control file at path says are written.
inline std::vector<std::pair<int64_t, int64_t>>
DoneSpans(const std::string &path) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  std::istringstream lines(ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key;
    int64_t first = 0, end = 0;
    if (words >> key >> first >> end && key == "done")
      spans.emplace_back(first, end);
  }
  return spans;
}

// Waits until the control file at path records a written span; false
// after 20 s.
inline bool RecordsSpans(const std::string &path) {
  for (int i = 0; i < 400; ++i) {
    if (FileIsThere(path) && !DoneSpans(path).empty())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class Plghost : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    files_ = new TempDir;
    WriteFile(*files_ / "notes.txt", "Notes for the end-to-end tests.\n");
    WriteFile(*files_ / "archive.bin", Blob(3 * 1024 * 1024 + 17));
    // Offered under one name by the same-name fault.
    for (int i = 1; i <= 3; ++i) {
      WriteFile(*files_ / ("part" + std::to_string(i) + ".bin"),
                Blob(1024 * 1024 + i, 7u * i));
    }
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }

  void SetUp() override { StartSim({}); }

  void StartSim(std::vector<std::string> extra,
                const std::string &code = kCode) {
    std::vector<std::string> args = {
        "--port", "0", "--files", files_->path(), "--captcha-code", code};
    args.insert(args.end(), extra.begin(), extra.end());
    sim_.reset();
    sim_ = std::make_unique<SimProcess>(PLGSIM_PATH, args);
  }

  std::string ConnectTo() const {
    return "::127.0.0.1:" + std::to_string(sim_->port());
  }

  // A captcha command that answers with the given lines, one per call,
  // the last one for every call after, and keeps a record of its calls.
  std::string Answerer(const std::vector<std::string> &answers) {
    const std::string script = scratch_ / "answer.sh";
    std::string text = "#!/bin/sh\n"
                       "n=$(cat \"$0.calls\" 2>/dev/null | wc -l)\n"
                       "echo \"$1 $2 $(head -c 4 \"$2\")\" >> \"$0.calls\"\n"
                       "case $n in\n";
    for (size_t i = 0; i + 1 < answers.size(); ++i) {
      text += "  " + std::to_string(i) + ") echo '" + answers[i] + "';;\n";
    }
    text += "  *) echo '" + answers.back() + "';;\nesac\n";
    WriteFile(script, text);
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  // A captcha command that runs body as a script.
  std::string CaptchaScript(const std::string &body) {
    const std::string script = scratch_ / "captcha.sh";
    WriteFile(script, "#!/bin/sh\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  std::vector<std::string> AnswererCalls() const {
    std::vector<std::string> lines;
    std::ifstream in(scratch_ / "answer.sh.calls");
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // plghost with args against the simulator, run under $PLGHOST_WRAPPER
  // when that is set (e.g. a valgrind command line, words split at spaces).
  ProcessResult Run(std::vector<std::string> args,
                    const std::vector<std::string> &env = {}) {
    args.insert(args.begin() + 1, {"--connect-to", ConnectTo()});
    return RunPlghost(args, env);
  }
  // plghost with args and nothing added, in an environment of its own: the
  // config file and plug-ins of the user running the tests are left out,
  // and env's VAR=VALUE entries are set.
  ProcessResult RunPlghost(std::vector<std::string> args,
                           const std::vector<std::string> &env = {}) {
    args.insert(args.begin(), PLGHOST_PATH);
    const char *wrapper = std::getenv("PLGHOST_WRAPPER");
    if (wrapper != nullptr) {
      std::istringstream words(wrapper);
      std::vector<std::string> prefix;
      for (std::string word; words >> word;)
        prefix.push_back(word);
      args.insert(args.begin(), prefix.begin(), prefix.end());
    }
    std::vector<std::string> head = {"/usr/bin/env", "-u", "PLGHOST_PLUGINS",
                                     "XDG_CONFIG_HOME=" + scratch_ / "config",
                                     "XDG_DATA_HOME=" + scratch_ / "data"};
    head.insert(head.end(), env.begin(), env.end());
    args.insert(args.begin(), head.begin(), head.end());
    ProcessResult r = RunProcess(args);
    if (wrapper != nullptr)
      r.err = WithoutValgrindNotes(r.err);
    return r;
  }

  inline static TempDir *files_ = nullptr;
  TempDir scratch_;
  std::unique_ptr<SimProcess> sim_;
};

} // namespace e2e

#endif
