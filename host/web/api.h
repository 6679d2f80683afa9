// The routes of plghost serve: the page's files and the JSON API, behind
// the token and the origin check. docs/api.md describes each.
#ifndef PLGHOST_API_H
#define PLGHOST_API_H

#include <string>

namespace httplib {
class Server;
}
class Queue;
class EventHub;

// Largest request body.
constexpr size_t kMaxRequestBytes = 1 << 20;

void AddRoutes(httplib::Server &server, Queue &queue, EventHub &events,
               const std::string &token);

#endif
