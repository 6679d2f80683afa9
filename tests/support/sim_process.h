// A server program run as a child process for one test: started with its
// arguments, its port read from the first line it prints, ended with the
// test.
#ifndef PLG_TESTS_SIM_PROCESS_H
#define PLG_TESTS_SIM_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

class SimProcess {
public:
  // Starts program with args and waits for its first line of output, the
  // port. Throws std::runtime_error when it cannot start or ends without
  // printing one.
  SimProcess(const std::string &program, const std::vector<std::string> &args);
  // Kills the program if it still runs.
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  int port() const { return port_; }

  // Asks the program to end with SIGTERM and waits for it: its exit code,
  // 128 + the signal's number when a signal ended it, -1 when it had ended.
  int Stop();

private:
  int Wait();

  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
};

#endif
