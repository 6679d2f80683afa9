// One HTTP server on the loopback interface that plays every simulated
// service, telling them apart by the request's Host header.
#ifndef PLG_SIM_SERVER_H
#define PLG_SIM_SERVER_H

#include <httplib.h>

#include <string>

#include "files.h"
#include "services.h"
#include "sessions.h"

class SimServer {
public:
  // captchaCode: every captcha's code; empty for random codes.
  SimServer(FileSet files, std::string captchaCode, Faults faults = {});
  SimServer(const SimServer &) = delete;
  SimServer &operator=(const SimServer &) = delete;

  // Binds 127.0.0.1:port (0: a free port); the bound port, or -1.
  int Bind(int port);
  // Serves until Stop; false when serving failed.
  bool Listen();
  bool IsRunning() const { return server_.is_running(); }
  void Stop() {
    stopping_ = true;
    server_.stop();
  }

private:
  void Route(const httplib::Request &request, httplib::Response &response);
  // Answers for the fault being simulated; false when it leaves the
  // request alone.
  bool ServeFault(const httplib::Request &request, httplib::Response &response);

  std::atomic<bool> stopping_{false};
  FileSet files_;
  SessionStore sessions_;
  SimState state_;
  httplib::Server server_;
};

#endif
