#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The temporary folder of every child process, and of the test's own
// TempDirs: one of this test program's, removed when it ends, so that what
// a child killed on purpose leaves behind (plghost's private work folder)
// does not pile up in the machine's. Made before main, while one thread
// runs, so that setenv races nothing.
class ChildTempRoot {
public:
  ChildTempRoot() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "plg-tests-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      return;
    dir_ = pattern;
    owner_ = getpid();
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  ~ChildTempRoot() {
    // A forked child that exits is not the owner.
    if (dir_.empty() || getpid() != owner_)
      return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ChildTempRoot(const ChildTempRoot &) = delete;
  ChildTempRoot &operator=(const ChildTempRoot &) = delete;

private:
  std::string dir_;
  pid_t owner_ = 0;
};

const ChildTempRoot childTempRoot;

// In a forked child: becomes argv[0] (looked up in PATH), or ends with 127.
[[noreturn]] void Exec(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // _exit skips the exit handlers and stream buffers copied from the parent, which would otherwise
  // run or be flushed twice.
  _exit(127);
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string> &argv,
                         const std::string &input) {
  ProcessResult result;
  int out[2], err[2], in[2];
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0)
    return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // The child must drop its copy of in[1] above all: while it is open, reading stdin would never
    // reach the end.
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]})
      close(fd);
    Exec(argv);
  }
  // With these write ends still open here, the reads below would never see the end of the output.
  close(out[1]);
  close(err[1]);
  close(in[0]);
  // Small inputs only: written before reading, closed to mark the end.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  // Both pipes are watched together, since a child that fills one would block while the parent
  // waited on the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up may come without POLLIN, so any event leads to a read, which then returns 0 at
      // the end.
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv,
                                     const std::string &outPath,
                                     const std::string &errPath) {
  pid_ = fork();
  // The parent leaves here, also when fork failed: pid_ is then -1, Signal does nothing and Wait
  // returns -1.
  if (pid_ != 0)
    return;
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0)
    _exit(127);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  Exec(argv);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

void BackgroundProcess::Signal(int signal) {
  if (pid_ > 0)
    kill(pid_, signal);
}

int BackgroundProcess::Wait() {
  if (pid_ <= 0)
    return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The system may reuse a reaped pid, so it is forgotten and cannot be signalled later. A second
  // Wait returns -1; an end by SIGKILL (9) gives 137.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool ProcessEnds(int pid) {
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat.is_open())
      return true;
    std::stringstream text;
    text << stat.rdbuf();
    // The state follows the name, which is in parentheses and may hold any
    // character.
    const std::string line = text.str();
    // In "42 (a) b) S 1" the last parenthesis is at 8 and the state S at 10.
    const size_t paren = line.rfind(')');
    // An empty or cut text means the process went away between the open and the read, which counts
    // as ended.
    if (paren == std::string::npos || paren + 2 >= line.size())
      return true;
    const char state = line[paren + 2];
    if (state == 'Z' || state == 'X')
      return true;
    if (std::chrono::steady_clock::now() > giveUp)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int UnusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port is still zero, which lets the system choose a free one; getsockname then tells which.
  bind(fd, reinterpret_cast<sockaddr *>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}
