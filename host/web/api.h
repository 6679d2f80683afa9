// The routes of plghost serve: the page's files and the JSON API, behind
// the token (or a signed address) and the origin check. docs/api.md describes
// each.
#ifndef PLGHOST_API_H
#define PLGHOST_API_H

#include <filesystem>
#include <string>

namespace httplib {
class Server;
}
class Queue;
class EventHub;

// Largest request body.
constexpr size_t kMaxRequestBytes = 1 << 20;

// token admits requests until POST /api/token writes a new one into
// stateDir.
void AddRoutes(httplib::Server &server, Queue &queue, EventHub &events,
               const std::string &token, const std::filesystem::path &stateDir);

#endif
