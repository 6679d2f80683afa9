#include "web/serve.h"

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "core/exit_codes.h"
#include "core/file_writes.h"
#include "core/printable.h"
#include "core/stop_signal.h"
#include "plugin/plugin_registry.h"
#include "web/api.h"
#include "web/auth.h"
#include "web/events.h"
#include "web/free_memory.h"
#include "web/http_gate.h"
#include "web/listen_socket.h"
#include "web/queue.h"
#include "web/queue_store.h"
#include "web/state_folder.h"

namespace fs = std::filesystem;

namespace {

// Requests served at once: each page that listens to the events holds one.
constexpr size_t kServerThreads = EventHub::kMaxListeners + 8;

// How often the memory that requests and links freed goes back to the
// system; each time costs a walk over malloc's free chunks.
constexpr double kReleaseEverySeconds = 10;

} // namespace

fs::path DefaultStateDir() {
  const char *state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/')
    return fs::path(state) / "plghost";
  const char *home = std::getenv("HOME");
  return fs::path(home ? home : ".") / ".local/state/plghost";
}

bool ParseListen(const std::string &value, std::string &host, int &port) {
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0)
    return false;
  host = value.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']')
      return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;
  }
  const std::string digits = value.substr(colon + 1);
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return !digits.empty() && error == std::errc() &&
         end == digits.data() + digits.size() && port >= 0 && port <= 65535;
}

bool IsLoopback(const std::string &host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

int RunServe(const ServeSettings &serve, HostSettings host, RunSettings run) {
  std::string address;
  int port = 0;
  if (!ParseListen(serve.listen, address, port)) {
    std::cerr << "plghost: --listen takes HOST:PORT, not \""
              << Printable(serve.listen) << "\"\n";
    return kExitUsage;
  }
  ShareMallocArenas();
  const fs::path stateDir =
      serve.stateDir.empty() ? DefaultStateDir() : serve.stateDir;
  const StateFolder folder(stateDir);
  if (folder.refusal() != StateFolder::Refusal::kNone) {
    std::cerr << "plghost: " << folder.error() << "\n";
    return folder.refusal() == StateFolder::Refusal::kInUse ? kExitBusy
                                                            : kExitWrite;
  }
  std::string token;
  std::unique_ptr<QueueStore> store;
  try {
    token = LoadOrMakeToken(stateDir);
    store = std::make_unique<QueueStore>(stateDir / "queue.sqlite3");
  } catch (const std::exception &e) {
    std::cerr << "plghost: " << Printable(e.what()) << "\n";
    return kExitWrite;
  }
  const long openFiles = RaiseOpenFileLimit();
  const ListenSocket listening = Listen(address, port);
  if (listening.fd < 0) {
    std::cerr << "plghost: cannot listen on " << Printable(serve.listen) << ": "
              << listening.error << "\n";
    return kExitNetwork;
  }
  const fs::path work = MakePrivateTempDir("plghost-");
  const StopSignalWatch watch(10, [work] {
    std::error_code ignored;
    fs::remove_all(work, ignored);
  });

  Queue *queue = nullptr; // made after the plug-ins, which hold host
  host.captcha.ask = [&queue](const std::string &plugin,
                              const std::string &image, std::string &error) {
    return queue->AskInPage(plugin, image, error);
  };
  int code = kExitOk;
  {
    PluginRegistry registry(serve.pluginFolders, work, host);
    for (const auto &plugin : registry.plugins()) {
      if (!plugin->ok()) {
        std::cerr << "plghost: " << Printable(plugin->name()) << ": "
                  << Printable(plugin->error()) << "\n";
      }
    }
    if (registry.plugins().empty())
      std::cerr << "plghost: no plug-ins found\n";
    EventHub events;
    std::unique_ptr<Queue> made;
    try {
      // Links left under way are queued again in the store first.
      made = std::make_unique<Queue>(*store, registry, run, serve.jobs, events);
    } catch (const std::exception &e) {
      std::cerr << "plghost: " << Printable(e.what()) << "\n";
      std::error_code ignored;
      fs::remove_all(work, ignored);
      return kExitWrite;
    }
    Queue &links = *made;
    queue = &links;

    HttpGate gate(listening.fd, kServerThreads, openFiles);
    AddRoutes(gate.server(), links, events, token, stateDir);
    const bool wildcard = address == "0.0.0.0" || address == "::";
    if (!IsLoopback(address)) {
      std::cerr << "plghost: warning: listening on " << Printable(address)
                << ", not only on this machine: whoever reaches it and "
                   "has the token controls the queue, and the traffic "
                   "(token included) is not encrypted\n";
    }
    const std::string shown = wildcard ? "127.0.0.1"
                              : address.find(':') != std::string::npos
                                  ? "[" + address + "]"
                                  : address;
    std::cout << "http://" << shown << ":" << listening.port
              << "/#token=" << token << "\n"
              << std::flush;
    links.Start();
    gate.Start();
    while (SleepUnlessStopped(kReleaseEverySeconds))
      ReleaseFreeMemory();
    // The event streams end first: the gate waits for its answers.
    events.Close();
    gate.Stop();
    links.Stop();
    code = 128 + StopSignalNumber();
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return code;
}
