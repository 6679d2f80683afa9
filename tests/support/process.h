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

// Whether the process pid has ended (gone, or a zombie nobody reaped),
// allowing a few seconds for a kill to take effect.
bool ProcessEnds(int pid);

#endif
