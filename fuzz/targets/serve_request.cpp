// plghost serve's request handling, in process: the raw bytes of up to
// four HTTP requests go through cpp-httplib's own request parsing into
// serve's routes (AddRoutes: the token and origin guard, the page, the
// JSON API) over a queue in an in-memory SQLite store, with an output
// folder in a temporary one. No plug-in is loaded and the queue's runners
// never start, so no link runs. Every answer has a status docs/api.md
// gives, header values without a control byte, a JSON body that parses;
// no file outside the output folder is served or removed, and no file in
// it but the finished file of a done link.
//
// Input: a byte (the state of the link kept in the store before the
// requests: done, failed, paused or queued, by its low two bits), the text
// of that link's file name, then the requests. The token is kToken.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "input_stream.h"
#include "plugin/plugin_registry.h"
#include "run/batch.h"
#include "web/api.h"
#include "web/events.h"
#include "web/queue.h"
#include "web/queue_store.h"

namespace fs = std::filesystem;

// A registry without plug-ins (made once and kept, so that no plug-in
// session is ever made or ended here), and a runner that is never reached:
// the harness never starts the queue's runners.
PluginRegistry::PluginRegistry(const std::vector<fs::path> &, const fs::path &,
                               const HostSettings &) {}
PluginSession *PluginRegistry::ForLink(const std::string &) const {
  return nullptr;
}
LinkResult RunGuarded(const PluginRegistry &, const std::string &link,
                      const RunSettings &) {
  FuzzFailure(__FILE__, __LINE__, "a link ran", Quoted(link));
}

namespace {

const char kToken[] =
    "3f0c9a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7";
const char kOutside[] = "outside the output folder";
const char kFinished[] = "the finished file";

// What the requests may touch: out/ is the output folder; outside.txt and
// out/../outside.txt's neighbours are not to be served or removed.
struct Folders {
  fs::path root, out, outside, kept, finished, linked;
  Folders() {
    char name[] = "/tmp/plg-fuzz-serve-XXXXXX";
    root = mkdtemp(name);
    out = root / "out";
    fs::create_directories(out);
    outside = root / "outside.txt";
    kept = out / "kept.bin"; // of no link
    finished = out / "file.bin";
    linked = out / "linked.bin"; // a link to outside.txt
  }
  // Every input starts from the same files.
  void Lay() const {
    std::ofstream(outside) << kOutside;
    std::ofstream(kept) << kOutside;
    std::ofstream(finished) << kFinished;
    std::error_code ignored;
    if (!fs::is_symlink(fs::symlink_status(linked, ignored)))
      fs::create_symlink(outside, linked, ignored);
  }
};

const Folders &TheFolders() {
  static const Folders folders;
  static const int removed = std::atexit([] {
    std::error_code ignored;
    fs::remove_all(TheFolders().root, ignored);
  });
  (void)removed;
  return folders;
}

// One connection's bytes: the requests to read (in outlives it), the
// answers written.
class MemoryStream : public InputStream {
public:
  using InputStream::InputStream;
  bool is_writable() const override { return out_.size() < kMaxOut; }
  ssize_t write(const char *ptr, size_t size) override {
    if (out_.size() >= kMaxOut)
      return -1; // a client that went away
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  std::string TakeOut() { return std::exchange(out_, {}); }

private:
  static constexpr size_t kMaxOut = 1 << 20;
  std::string out_;
};

// process_request is what a connection's thread runs for each request.
class Server : public httplib::Server {
public:
  using httplib::Server::process_request;
};

std::string Lower(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The statuses of docs/api.md.
const std::set<int> kDocumented = {200, 201, 204, 206, 303, 400, 401,
                                   403, 404, 409, 413, 414, 416, 503};

// Checks one answer as written on the connection. outsideNamed: the input
// itself holds the text of the files outside the output folder (as a
// link's name, say), so an answer may quote it without serving them.
void CheckAnswer(const std::string &answer, const std::string &method,
                 const std::string &path, bool outsideNamed) {
  const size_t end = answer.find("\r\n\r\n");
  FUZZ_REQUIRE(end != std::string::npos, "no header block: " << Quoted(answer));
  const std::string head = answer.substr(0, end + 2);
  const std::string body = answer.substr(end + 4);
  FUZZ_REQUIRE(head.starts_with("HTTP/1.1 ") && head.size() > 12, Quoted(head));
  const int status = std::atoi(head.substr(9, 3).c_str());
  FUZZ_REQUIRE(kDocumented.count(status) == 1,
               "status " << status
                         << " is not in docs/api.md: " << Quoted(head));
  // Only the finished file is served in parts (a Range header that is no
  // range is a 416 on any route).
  const std::string_view file = "/file";
  FUZZ_REQUIRE(status != 206 ||
                   (path.starts_with("/api/links/") && path.ends_with(file)),
               "status " << status << " for " << Quoted(path));
  std::string type;
  bool chunked = false;
  size_t at = head.find("\r\n") + 2;
  while (at < head.size()) {
    const size_t eol = head.find("\r\n", at);
    const std::string line = head.substr(at, eol - at);
    at = eol + 2;
    const size_t colon = line.find(':');
    FUZZ_REQUIRE(colon != std::string::npos && colon > 0,
                 "a header line without a name: " << Quoted(line));
    FUZZ_REQUIRE(!HasControl(line), "a control byte in " << Quoted(line));
    const std::string name = Lower(line.substr(0, colon));
    const std::string value = line.substr(colon + 2);
    if (name == "content-type")
      type = value;
    if (name == "transfer-encoding")
      chunked = true;
    if (name == "location") {
      FUZZ_REQUIRE(value.starts_with("/") && !value.starts_with("//") &&
                       !value.starts_with("/\\"),
                   "a Location to elsewhere: " << Quoted(value));
      FUZZ_REQUIRE(value.find_first_of(" \"<>\\^`{|}") == std::string::npos,
                   "a Location with bytes no path has: " << Quoted(value));
      for (const char c : value)
        FUZZ_REQUIRE(static_cast<unsigned char>(c) < 0x80, Quoted(value));
    }
  }
  FUZZ_REQUIRE(outsideNamed || body.find(kOutside) == std::string::npos,
               "a file outside the output folder served: " << Quoted(head));
  if (type.starts_with("application/json") && method != "HEAD" && !chunked &&
      status != 204) {
    FUZZ_REQUIRE(nlohmann::json::accept(body),
                 "no JSON: " << Quoted(body.substr(0, 200)));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const LinkState kStates[] = {LinkState::kDone, LinkState::kFailed,
                                      LinkState::kPaused, LinkState::kQueued};
  const Folders &folders = TheFolders();
  folders.Lay();
  const bool outsideNamed =
      std::string_view(reinterpret_cast<const char *>(data), size)
          .find(kOutside) != std::string_view::npos;
  FuzzInput input(data, size);
  const LinkState state = kStates[input.Byte() & 3];
  const std::string file = input.Text();
  const size_t used = std::min(size, 1 + file.size() + 1);
  std::string requests(reinterpret_cast<const char *>(data) + used,
                       size - used);

  QueueStore store(":memory:");
  std::vector<StoredLink> kept(1);
  kept[0].url = "http://kalvora.com/file/" + file;
  kept[0].state = LinkState::kQueued;
  store.Add(kept);
  kept[0].state = state;
  kept[0].file = file;
  kept[0].error =
      state == LinkState::kFailed ? "the link is dead: \x1b[2J" : "";
  store.Update(kept[0]);

  static const HostSettings host{};
  static const PluginRegistry &registry =
      *new PluginRegistry(std::vector<fs::path>(), folders.root, host);
  RunSettings run;
  run.outputDir = folders.out;
  run.download.emplace();
  EventHub events;
  {
    Queue queue(store, registry, run, 1, events);
    Server server;
    AddRoutes(server, queue, events, kToken, folders.root);
    // The method of each request answered, as parsed (a HEAD's answer has
    // no body), also of one refused before its route.
    std::string method, path;
    server.set_logger(
        [&](const httplib::Request &req, const httplib::Response &) {
          method = req.method;
          path = req.path;
        });
    MemoryStream stream(requests);
    for (int n = 0; n < 4 && stream.Unread(); ++n) {
      method.clear();
      path.clear();
      std::thread closer;
      bool closed = false;
      server.process_request(stream, false, closed, [&](httplib::Request &req) {
        // The event stream waits for changes: its first event (the
        // counts) is written at once, then the hub closes as at a stop.
        if (req.path == "/api/events" && !closer.joinable()) {
          closer = std::thread([&events] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            events.Close();
          });
        }
      });
      if (closer.joinable())
        closer.join();
      const std::string answer = stream.TakeOut();
      if (!answer.empty())
        CheckAnswer(answer, method, path, outsideNamed);
      if (closed)
        break;
    }
  }

  // Nothing outside the output folder went, nor a file of no link; the
  // finished file only of a done link.
  std::error_code error;
  FUZZ_REQUIRE(fs::exists(folders.outside, error), "outside.txt removed");
  FUZZ_REQUIRE(fs::exists(folders.kept, error), "a file of no link removed");
  if (!fs::exists(folders.finished, error))
    FUZZ_REQUIRE(state == LinkState::kDone && file == "file.bin",
                 "file.bin removed for " << StateName(state) << " "
                                         << Quoted(file));
  return 0;
}
