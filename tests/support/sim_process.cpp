/*
 * Spawns a program with its standard output on a pipe and holds the constructor until the first
 * line has given a port. A positive pid_ means a child not yet reaped; Stop and the destructor
 * test it, and Wait resets it. Stop asks with SIGTERM, the destructor kills, and both then reap
 * through Wait.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace {

// The first line of fd, without its line end; what came when fd ended first.
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    // Reading byte by byte leaves what follows the line in the pipe.
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0 || c == '\n')
      return line;
    line += c;
  }
}

} // namespace

SimProcess::SimProcess(const std::string &program,
                       const std::vector<std::string> &args) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  output_ = pipeEnds[0];

  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &arg : args)
    argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto stdout clears close-on-exec for the copy only.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  // posix_spawn returns the error number instead of setting errno, and it does not search PATH.
  const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr,
                                argv.data(), environ);
  // The write end is closed next: if it stayed open here, ReadLine would wait forever on a program
  // that ends without printing.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (error != 0) {
    // The destructor does not run when a constructor throws, so the pipe is released by hand, here
    // and below.
    pid_ = -1;
    ::close(output_);
    throw std::runtime_error("cannot start " + program + ": " +
                             std::strerror(error));
  }

  const std::string line = ReadLine(output_);
  // Five digits at most keep std::stoi in range. 70000 passes this test and fails the next; "80a"
  // becomes 0 and fails too.
  const bool digits = !line.empty() && line.size() <= 5 &&
                      line.find_first_not_of("0123456789") == std::string::npos;
  port_ = digits ? std::stoi(line) : 0;
  if (port_ <= 0 || port_ > 65535) {
    // A program that has already ended is still unreaped, so this yields its own exit code for the
    // message.
    const int status = Stop();
    ::close(output_);
    output_ = -1;
    throw std::runtime_error(program + " printed no port (first line: \"" +
                             line + "\", exit " + std::to_string(status) + ")");
  }
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  if (output_ >= 0)
    ::close(output_);
}

int SimProcess::Stop() {
  if (pid_ <= 0)
    return -1;
  ::kill(pid_, SIGTERM);
  return Wait();
}

int SimProcess::Wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      pid_ = -1;
      return -1;
    }
  }
  pid_ = -1;
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  // An end by SIGTERM (15) gives 143.
  return 128 + WTERMSIG(status);
}
