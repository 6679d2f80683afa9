// serve's event stream: the counts first, then each change in order.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "serve_fixture.h"

namespace e2e {
namespace {

// The data of each event named name in an event stream, in order.
std::vector<json> Events(const std::string &stream, const std::string &name) {
  std::vector<json> found;
  const std::string head = "event: " + name + "\ndata: ";
  for (size_t at = stream.find(head); at != std::string::npos;
       at = stream.find(head, at + 1)) {
    const size_t start = at + head.size();
    found.push_back(
        json::parse(stream.substr(start, stream.find("\n\n", start) - start)));
  }
  return found;
}

TEST_F(Serve, EventsStartWithTheCountsAndTellEachChange) {
  auto serve = StartServe();
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/notfound",
                  "http://durmelle.com/file/notes.txt"});
  serve->WaitForEnd(ids, "");
  std::mutex mutex;
  std::condition_variable arrived;
  std::string stream;
  httplib::Client events("127.0.0.1", serve->port());
  std::thread reader([&] {
    events.Get("/api/events", serve->Auth(),
               [&](const char *data, size_t size) {
                 std::lock_guard<std::mutex> lock(mutex);
                 stream.append(data, size);
                 arrived.notify_all();
                 // Until the counts after the clear are told.
                 const size_t cleared = stream.find("event: cleared");
                 return cleared == std::string::npos ||
                        stream.find("\"all\":0", cleared) == std::string::npos;
               });
  });
  // The changes are made once the first event is there, however long the
  // stream takes to start.
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [&] {
      return stream.find("\n\n") != std::string::npos;
    })) << stream;
  }
  serve->client().Delete(("/api/links/" + std::to_string(ids[0])).c_str(),
                         serve->Auth());
  ASSERT_EQ(serve->Post("/api/links/clear", {})->status, 200);
  reader.join();
  // No link of the queue is told on connect: the page reads its rows.
  ASSERT_EQ(stream.rfind("event: counts\ndata: {", 0), 0u) << stream;
  EXPECT_EQ(Events(stream, "link").size(), 0u) << stream;
  const std::vector<json> counts = Events(stream, "counts");
  const json before = {{"all", 2},     {"queued", 0},      {"resolving", 0},
                       {"captcha", 0}, {"downloading", 0}, {"paused", 0},
                       {"done", 1},    {"failed", 1}};
  EXPECT_EQ(counts.front()["counts"], before);
  json after = before;
  after["all"] = after["done"] = after["failed"] = 0;
  EXPECT_EQ(counts.back()["counts"], after);
  const std::vector<json> removed = {{{"id", ids[0]}}};
  EXPECT_EQ(Events(stream, "removed"), removed) << stream;
  const std::vector<json> cleared = {{{"removed", 1}}};
  EXPECT_EQ(Events(stream, "cleared"), cleared) << stream;
  EXPECT_LT(stream.find("event: removed"), stream.find("event: cleared"));
  EXPECT_LT(stream.find("event: cleared"), stream.rfind("event: counts"));
}

} // namespace
} // namespace e2e
