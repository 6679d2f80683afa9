#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <iostream>

#include "faults.h"
#include "hosts.h"

namespace {

bool IsCaptchaImage(const httplib::Request &request) {
  return request.path.starts_with("/random/images/") ||
         request.path == "/capgen.php";
}

} // namespace

SimServer::SimServer(FileSet files, std::string captchaCode, Faults faults)
    : files_(std::move(files)),
      sessions_(std::move(captchaCode)), state_{files_, sessions_, faults} {
  state_.faults.stopping = &stopping_;
  const auto route = [this](const httplib::Request &request,
                            httplib::Response &response) {
    Route(request, response);
  };
  server_.Get(".*", route);
  server_.Post(".*", route);
  // Every connection of a segmented download holds a thread while it is
  // open; 16 of them and the pages must never wait for one another.
  server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_.set_logger(
      [](const httplib::Request &request, const httplib::Response &response) {
        // One write per line, so that lines of parallel requests stay whole.
        std::cerr << (request.method + " http://" +
                      request.get_header_value("Host") + request.target + " " +
                      std::to_string(response.status) + "\n")
                  << std::flush;
      });
}

namespace {

// cpp-httplib listens with a backlog of 5: sixteen connections opened at
// once overflow it, and the kernel drops their SYNs until its retry a
// second later. A server worth measuring against takes them; listen()
// again on the bound socket raises the backlog.
void RaiseBacklog(int port) {
  for (int fd = 0; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
        listening &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      listen(fd, SOMAXCONN);
    }
  }
}

} // namespace

int SimServer::Bind(int port) {
  const int bound = port == 0
                        ? server_.bind_to_any_port("127.0.0.1")
                        : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound > 0)
    RaiseBacklog(bound);
  return bound;
}

bool SimServer::Listen() { return server_.listen_after_bind(); }

bool SimServer::ServeFault(const httplib::Request &request,
                           httplib::Response &response) {
  switch (state_.faults.fault) {
  case Fault::kError500:
    response.status = 500;
    response.set_content("<h1>Internal Server Error</h1>\n", "text/html");
    return true;
  case Fault::kRedirectLoop:
    response.set_redirect(
        "http://" + request.get_header_value("Host") + request.target, 302);
    return true;
  case Fault::kBadCaptcha:
    if (IsCaptchaImage(request)) {
      response.set_content("<html><body>Too many requests</body></html>\n",
                           "image/gif");
      return true;
    }
    return false;
  case Fault::kHugeCaptcha:
    if (IsCaptchaImage(request)) {
      SendHugeCaptcha(response);
      return true;
    }
    return false;
  case Fault::kHugePixels:
    if (IsCaptchaImage(request)) {
      response.set_content(HugePixelsGif(), "image/gif");
      return true;
    }
    return false;
  case Fault::kPgmCaptcha:
  case Fault::kFrameBomb:
    if (IsCaptchaImage(request)) {
      // Served as a GIF: a client must look at the bytes, not the type.
      response.set_content(state_.faults.fault == Fault::kPgmCaptcha
                               ? Pgm16Captcha()
                               : FrameBombGif(),
                           "image/gif");
      return true;
    }
    return false;
  case Fault::kGzipBomb:
    SendGzipBomb(response);
    return true;
  case Fault::kEndlessPage:
    SendEndlessPage(request, response, state_.faults);
    return true;
  case Fault::kStallPages:
    Stall(state_.faults);
    response.status = 503;
    response.set_content("<h1>Service Unavailable</h1>\n", "text/html");
    return true;
  default:
    return false;
  }
}

void SimServer::Route(const httplib::Request &request,
                      httplib::Response &response) {
  // A request in absolute form ("GET http://host/path"), as a client sends
  // it to a proxy: served as if it had come directly, so that clients
  // without curl's --connect-to (aria2c, wget, browsers) can reach the
  // simulated hosts through plgsim as their HTTP proxy.
  if (request.path.starts_with("http://")) {
    auto &direct = const_cast<httplib::Request &>(request);
    const std::size_t slash = direct.path.find('/', 7);
    direct.path = slash == std::string::npos ? "/" : direct.path.substr(slash);
    const std::size_t targetSlash = direct.target.find('/', 7);
    direct.target = targetSlash == std::string::npos
                        ? "/"
                        : direct.target.substr(targetSlash);
  }
  const auto host = LookUpHost(request.get_header_value("Host"));
  if (!host) {
    response.status = 404;
    response.set_content("plgsim serves no site of that name\n", "text/plain");
    return;
  }
  if (state_.faults.fault == Fault::kBusy503 &&
      state_.faults.counts->Next(request.method + " " +
                                 request.get_header_value("Host") +
                                 request.path) == 0) {
    response.status = 503;
    response.set_header("Retry-After", "1");
    response.set_content("<h1>Service Unavailable</h1>\n", "text/html");
    return;
  }
  if (host->role != HostRole::kDownloads && ServeFault(request, response))
    return;
  switch (host->role) {
  case HostRole::kToWww:
    response.set_redirect("http://www." + host->domain + request.target, 301);
    return;
  case HostRole::kDownloads:
    return ServeDownload(request, response, state_, *host);
  case HostRole::kPages:
    break;
  }
  switch (host->service) {
  case Service::kTessivo:
    return ServeTessivo(request, response, state_, *host);
  case Service::kKalvora:
    return ServeKalvora(request, response, state_, *host);
  case Service::kDurmelle:
    return ServeDurmelle(request, response, state_, *host);
  }
}
