// Running a program for a test and taking what it printed.
#ifndef PLG_TESTS_PROCESS_H
#define PLG_TESTS_PROCESS_H

#include <string>
#include <vector>

struct ProcessResult {
  int exitCode = -1; // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH when it has no slash) with the arguments,
// stdin from /dev/null (or input when given), and waits for it.
ProcessResult RunProcess(const std::vector<std::string> &argv,
                         const std::string &input = "");

// A program left running while the test goes on, its standard output and
// error going to files; stdin from /dev/null.
class BackgroundProcess {
public:
  BackgroundProcess(const std::vector<std::string> &argv,
                    const std::string &outPath, const std::string &errPath);
  // Kills it (SIGKILL) if it still runs.
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess &) = delete;
  BackgroundProcess &operator=(const BackgroundProcess &) = delete;

  int pid() const { return pid_; }
  void Signal(int signal);
  // Waits for its end: the exit code, or 128 + the signal that ended it.
  int Wait();

private:
  int pid_ = -1;
};

// A loopback port that nothing listens on (for a moment, at least: the
// system may hand it out again).
int UnusedLoopbackPort();

// Whether the process pid has ended (gone, or a zombie nobody reaped),
// allowing a few seconds for a kill to take effect.
bool ProcessEnds(int pid);

#endif
