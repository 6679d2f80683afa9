/*
 * Maps HTTP requests onto a Queue and an EventHub. AddRoutes hangs the handlers on the server; a
 * request first passes Guard, and its route then turns path, query or body into a queue call,
 * whose result goes out through Reply or Error as JSON. The helpers that read a body or a query
 * have already answered 400 when they return nothing, so their callers just return. One shared
 * TokenHolder ties admission, signed file addresses and running event streams to the same current
 * token.
 */
#include "web/api.h"

#include <malloc.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/printable.h"
#include "web/auth.h"
#include "web/json_depth.h"
#include "web/link_actions.h"
#include "web/page_files.h"
#include "web/queue.h"

namespace {

using httplib::Request;
using httplib::Response;
using Handled = httplib::Server::HandlerResponse;

using Clock = std::chrono::steady_clock;

constexpr auto kKeepAlive = std::chrono::seconds(15);
// How long an event stream waits before it looks at its connection again.
constexpr auto kSlice = std::chrono::milliseconds(250);

const char kJson[] = "application/json";

// Captcha images come as blob: addresses of fetched bytes; no page of
// another origin may frame this one.
const char kPagePolicy[] = "default-src 'self'; img-src 'self' data: blob:; "
                           "frame-ancestors 'none'";

// Text that is not valid UTF-8 would make dump throw by default; with replace the bad bytes turn
// into U+FFFD and the answer still goes out.
std::string Dump(const nlohmann::json &j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Reply(Response &res, int status, const nlohmann::json &body) {
  res.status = status;
  res.set_content(Dump(body), kJson);
}

void Error(Response &res, int status, const std::string &words) {
  Reply(res, status, {{"error", words}});
}

bool IsApi(const Request &req) { return req.path.rfind("/api/", 0) == 0; }

std::string ContentType(std::string_view name) {
  const auto ends = [&](std::string_view ext) {
    return name.size() >= ext.size() &&
           name.substr(name.size() - ext.size()) == ext;
  };
  if (ends(".html"))
    return "text/html; charset=utf-8";
  if (ends(".js"))
    return "text/javascript; charset=utf-8";
  if (ends(".css"))
    return "text/css; charset=utf-8";
  if (ends(".svg"))
    return "image/svg+xml";
  if (ends(".png"))
    return "image/png";
  if (ends(".ico"))
    return "image/x-icon";
  return "application/octet-stream";
}

// The link id of the route's first group; nothing when it is no number
// that fits.
std::optional<int64_t> LinkId(const Request &req) {
  const std::string text = req.matches[1];
  int64_t id = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), id);
  // The routes allow any count of digits: 9223372036854775808 is one above the largest int64_t,
  // from_chars reports it out of range, and the callers answer 404 as for an unknown link.
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return id;
}

// A body that is a JSON object, or nothing with the 400 answered.
std::optional<nlohmann::json> JsonBody(const Request &req, Response &res) {
  // Runs on the raw text, before any tree is built. AddLinks dumps refused elements back, and dump
  // recurses once per level, so the depth must be bounded first.
  if (NestsDeeperThan(req.body, kMaxJsonDepth)) {
    Error(res, 400,
          "the body nests deeper than " + std::to_string(kMaxJsonDepth) +
              " levels");
    return std::nullopt;
  }
  // With exceptions off, a syntax error comes back as a discarded value instead of a throw.
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    Error(res, 400, "the body is no JSON object");
    return std::nullopt;
  }
  return body;
}

void Unauthorized(Response &res) {
  Error(res, 401, "no valid token: open the address plghost serve printed");
}

// Whether path is a link's file, /api/links/ID/file.
bool IsFileRoute(std::string_view path) {
  // The size is tested first because head and tail could overlap: "/api/links/file" has 15
  // characters, both ends match, and 15 - 11 - 5 would wrap around below. The test also refuses an
  // empty id, since "/api/links//file" has just 16.
  constexpr std::string_view head = "/api/links/", tail = "/file";
  if (path.size() <= head.size() + tail.size() || !path.starts_with(head) ||
      !path.ends_with(tail)) {
    return false;
  }
  const std::string_view id =
      path.substr(head.size(), path.size() - head.size() - tail.size());
  return id.find_first_not_of("0123456789") == std::string_view::npos;
}

// Only a finished file is served in parts: cpp-httplib would cut any
// other answer, a JSON one too, to the Range asked for, under a 200. The
// request is the server's own, not const, object.
void Whole(const Request &req) { const_cast<Request &>(req).ranges.clear(); }

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A GET of a link's file may carry a signature of its own in place of the
// header: the browser fetches it as a plain address.
bool SignedFileRequest(const TokenHolder &tokens, const Request &req) {
  // The path is signed without its query and must equal, character for character, the one the
  // file-address route signed. A signature admits GET alone and opens no route but the file's.
  return req.method == "GET" && IsFileRoute(req.path) &&
         req.has_param("expires") && req.has_param("signature") &&
         SignatureValid(tokens.Current(), req.method, req.path,
                        req.get_param_value("expires"),
                        req.get_param_value("signature"), UnixNow());
}

// Token and origin: what every request of the API passes before its
// route. The page's own files hold no data and need neither.
Handled Admit(const TokenHolder &tokens, const Request &req, Response &res) {
  if (!IsApi(req))
    return Handled::Unhandled;
  const std::string bearer = BearerToken(req.get_header_value("Authorization"));
  if (!SameSecret(bearer, tokens.Current()) &&
      !SignedFileRequest(tokens, req)) {
    Unauthorized(res);
    return Handled::Handled;
  }
  // Comes after the token, so a request that fails both gets 401, not 403.
  if ((req.method == "POST" || req.method == "DELETE") &&
      !OriginAllowed(req.get_header_value("Origin"),
                     req.get_header_value("Host"))) {
    Error(res, 403, "requests from another origin are refused");
    return Handled::Handled;
  }
  return Handled::Unhandled;
}

Handled Guard(const TokenHolder &tokens, const Request &req, Response &res) {
  res.set_header("Cache-Control", "no-store");
  // No page of another origin shows any answer in a frame.
  res.set_header("X-Frame-Options", "DENY");
  const Handled handled = Admit(tokens, req, res);
  // The ranges survive only on a file route that was admitted; from there the route and ServeFile
  // must call Whole themselves before they answer with JSON.
  if (handled == Handled::Handled || !IsFileRoute(req.path))
    Whole(req);
  return handled;
}

// "attachment" with the name both plain (ASCII, quotes and backslashes
// replaced) and percent-encoded for the bytes beyond ASCII.
std::string Attachment(const std::string &name) {
  std::string plain, encoded;
  static const char kHex[] = "0123456789ABCDEF";
  // Bytes are taken unsigned, as isalnum is undefined for negative values. For é, the UTF-8 bytes
  // C3 A9, plain gets "__" and encoded "%C3%A9". Control bytes become "_" in plain, so a line
  // break in a name cannot end the header.
  for (const unsigned char c : name) {
    plain += c < 0x20 || c >= 0x7f || c == '"' || c == '\\' ? '_' : char(c);
    if (std::isalnum(c) ||
        std::string_view(".-_~").find(char(c)) != std::string_view::npos) {
      encoded += char(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

void ServeFile(const std::filesystem::path &path, const Request &req,
               Response &res) {
  // Shared, because the content provider is kept in a std::function, which must be copyable, and a
  // stream is not. The provider's copy holds the file open until the response lets go of it.
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!*in || error) {
    Whole(req);
    Error(res, 404, "the file is not there");
    return;
  }
  res.set_header("Content-Disposition", Attachment(path.filename().string()));
  res.set_content_provider(
      size, "application/octet-stream",
      [in](size_t offset, size_t length, httplib::DataSink &sink) {
        char buffer[64 * 1024];
        // The offset counts from the start of the file, also for a Range request, and the library
        // calls again with the next one until length is served. Each call sends at most 64 KiB:
        // 150 KiB go out as 64, 64 and 22.
        in->seekg(static_cast<std::streamoff>(offset));
        const size_t want = std::min(length, sizeof buffer);
        in->read(buffer, static_cast<std::streamsize>(want));
        const std::streamsize got = in->gcount();
        // A file cut short since its size was taken yields 0 bytes here; false then ends the
        // transfer.
        return got > 0 && sink.write(buffer, static_cast<size_t>(got));
      });
}

// The page of the list a query asks for, or nothing with the 400
// answered.
std::optional<ListFilter> Filter(const Request &req, Response &res) {
  ListFilter filter;
  // A parameter left out keeps the default of ListFilter. from_chars reads no sign for an unsigned
  // type, so "-1" fails, and "10x" fails because the parse stops before the end.
  const auto number = [&](const char *name, size_t &value, size_t most) {
    if (!req.has_param(name))
      return true;
    const std::string text = req.get_param_value(name);
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() ||
        end != text.data() + text.size() || value > most) {
      Error(res, 400,
            std::string(name) + " takes a number from 0 to " +
                std::to_string(most));
      return false;
    }
    return true;
  };
  // The || stops at the first failure, so just one 400 is written.
  if (!number("offset", filter.offset, std::numeric_limits<int64_t>::max()) ||
      !number("limit", filter.limit, kMaxPageLinks)) {
    return std::nullopt;
  }
  if (req.has_param("state")) {
    const std::string states = req.get_param_value("state");
    size_t start = 0;
    for (;;) {
      const size_t comma = states.find(',', start);
      // Without a further comma the count is huge, and substr cuts it to the rest. "paused,done"
      // gives "paused" with the comma at 6, then "done" from 7.
      const std::string name = states.substr(start, comma - start);
      const std::optional<LinkState> state = StateNamed(name);
      if (!state) {
        Error(res, 400,
              "no state \"" + Printable(name) +
                  "\": state takes queued, resolving, captcha, downloading, "
                  "paused, done or failed, separated by commas");
        return std::nullopt;
      }
      // The state with number n sets bit n, so a name given twice changes nothing. The cast keeps
      // 8 bits: a state numbered 8 or more would drop out of the mask.
      filter.states |=
          static_cast<uint8_t>(1u << static_cast<unsigned>(*state));
      if (comma == std::string::npos)
        break;
      start = comma + 1;
    }
  }
  filter.text = req.get_param_value("q");
  return filter;
}

// retry, pause and resume.
using Change = Queue::Change;
void ChangeLink(Queue &queue, const Request &req, Response &res) {
  const std::optional<int64_t> id = LinkId(req);
  const std::string what = req.matches[2];
  const std::optional<LinkAction> action = ActionNamed(what);
  nlohmann::json link;
  // An id out of range never reaches the queue and counts as unknown.
  const Change change =
      id && action ? queue.Take(*id, *action, link) : Change::kUnknown;
  if (change == Change::kUnknown)
    Error(res, 404, "no such link");
  else if (change == Change::kRefused)
    Error(res, 409, "the link's state does not allow " + what);
  else
    Reply(res, 200, link);
}

// POST /api/links.
void AddLinks(Queue &queue, const Request &req, Response &res) {
  const std::optional<nlohmann::json> body = JsonBody(req, res);
  if (!body)
    return;
  const auto links = body->find("links");
  if (links == body->end() || !links->is_array()) {
    Error(res, 400, "\"links\" must be a list of links");
    return;
  }
  if (links->size() > kMaxLinksAdded) {
    Error(res, 400,
          "at most " + std::to_string(kMaxLinksAdded) + " links at once");
    return;
  }
  std::vector<std::string> urls;
  std::vector<std::string> invalid;
  for (const nlohmann::json &link : *links) {
    if (link.is_string())
      urls.push_back(link.get<std::string>());
    else
      invalid.push_back(Dump(link));
  }
  std::string error = "every link must be text";
  std::vector<nlohmann::json> added;
  // One element that is no text keeps the whole request from the queue. Add is handed invalid and
  // error as well, hence the second test of invalid after it.
  if (invalid.empty())
    added = queue.Add(urls, invalid, error);
  if (!invalid.empty()) {
    Reply(res, 400, {{"error", error}, {"invalid", invalid}});
    return;
  }
  Reply(res, 201, {{"links", added}});
}

} // namespace

// Must run before the server starts to listen. The handlers keep references to queue and events,
// so both have to outlive the server's use of them.
void AddRoutes(httplib::Server &server, Queue &queue, EventHub &events,
               const std::string &token,
               const std::filesystem::path &stateDir) {
  auto tokens = std::make_shared<TokenHolder>(token, stateDir);
  server.set_payload_max_length(kMaxRequestBytes);
  // Handled ends the request with the answer Guard wrote; Unhandled lets routing go on. The
  // current token is read per request, so a renewed one counts from the next request.
  server.set_pre_routing_handler([tokens](const Request &req, Response &res) {
    return Guard(*tokens, req, res);
  });
  // What failed, not a "bad request": a queue store on a full disk, say.
  server.set_exception_handler(
      [](const Request &req, Response &res, std::exception_ptr thrown) {
        std::string words = "internal error";
        try {
          std::rethrow_exception(thrown);
        } catch (const std::exception &e) {
          words = e.what();
        } catch (...) {
        }
        if (IsApi(req))
          Error(res, 500, words);
        else
          res.set_content(Printable(words) + "\n", "text/plain; charset=utf-8");
      });
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const Request &req, Response &res) {
        // The library calls this for a status from 400 up. An answer that already has words, as
        // from Error, stays; a status set alone, such as the page route's 404, gets its text here.
        if (!res.body.empty())
          return Handled::Unhandled;
        const std::string words = res.status == 404 ? "not found"
                                  : res.status == 413
                                      ? "the request is too large"
                                      : "bad request";
        if (IsApi(req))
          Error(res, res.status, words);
        else
          res.set_content(words + "\n", "text/plain; charset=utf-8");
        return Handled::Handled;
      }));

  // The page: no inline script or style, so a page text that slips
  // through can run nothing.
  server.Get(R"(/([A-Za-z0-9._-]*))", [](const Request &req, Response &res) {
    // The pattern admits no slash, and the name is only compared with the entries of PageFiles,
    // not used as a path on disk.
    std::string name = req.matches[1];
    if (name.empty())
      name = "index.html";
    for (const PageFile &file : PageFiles()) {
      if (file.name != name)
        continue;
      res.set_header("Content-Security-Policy", kPagePolicy);
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_content(std::string(file.bytes), ContentType(file.name));
      return;
    }
    res.status = 404;
  });

  server.Get("/api/links", [&queue](const Request &req, Response &res) {
    const std::optional<ListFilter> filter = Filter(req, res);
    if (filter)
      Reply(res, 200, queue.List(*filter));
  });
  server.Post("/api/links", [&queue](const Request &req, Response &res) {
    AddLinks(queue, req, res);
    // The parsed body and the answer were many small blocks, which the
    // arena of this thread would keep from the rest of the process.
    malloc_trim(0);
  });
  server.Post("/api/links/clear", [&queue](const Request &, Response &res) {
    Reply(res, 200, {{"removed", queue.Clear()}});
  });
  server.Get(R"(/api/links/(\d+))",
             [&queue](const Request &req, Response &res) {
               const std::optional<int64_t> id = LinkId(req);
               const std::optional<nlohmann::json> link =
                   id ? queue.Get(*id) : std::nullopt;
               if (link)
                 Reply(res, 200, *link);
               else
                 Error(res, 404, "no such link");
             });
  server.Delete(R"(/api/links/(\d+))",
                [&queue](const Request &req, Response &res) {
                  const std::optional<int64_t> id = LinkId(req);
                  const bool withFile = req.get_param_value("file") == "1";
                  if (id && queue.Remove(*id, withFile))
                    res.status = 204;
                  else
                    Error(res, 404, "no such link");
                });
  server.Get(R"(/api/links/(\d+)/captcha)",
             [&queue](const Request &req, Response &res) {
               const std::optional<int64_t> id = LinkId(req);
               const auto image = id ? queue.CaptchaImage(*id) : std::nullopt;
               if (!image) {
                 Error(res, 404, "no captcha waits for this link");
                 return;
               }
               // The image's type comes from the queue along with its bytes; the browser is told
               // to keep to that type and not to guess another from the bytes.
               res.set_header("X-Content-Type-Options", "nosniff");
               res.set_content(image->first, image->second);
             });
  server.Post(R"(/api/links/(\d+)/captcha)", [&queue](const Request &req,
                                                      Response &res) {
    const std::optional<nlohmann::json> body = JsonBody(req, res);
    if (!body)
      return;
    // Two ids are in play: the path names the link, the body the captcha that the code answers. A
    // code that comes too late can thus be refused with 409.
    const auto captcha = body->find("id");
    const auto code = body->find("code");
    if (captcha == body->end() || !captcha->is_number_integer() ||
        code == body->end() || !code->is_string()) {
      Error(res, 400, "the body needs \"id\" (a number) and \"code\" (text)");
      return;
    }
    const std::optional<int64_t> id = LinkId(req);
    const Change change = id ? queue.AnswerCaptcha(*id, captcha->get<int64_t>(),
                                                   code->get<std::string>())
                             : Change::kUnknown;
    if (change == Change::kUnknown)
      Error(res, 404, "no such link");
    else if (change == Change::kRefused)
      Error(res, 409, "that captcha no longer waits for a code");
    else
      res.status = 204;
  });
  // A word added here must also be known to ActionNamed, or ChangeLink answers 404.
  server.Post(R"(/api/links/(\d+)/(retry|pause|resume))",
              [&queue](const Request &req, Response &res) {
                ChangeLink(queue, req, res);
              });
  server.Get(R"(/api/links/(\d+)/file)",
             [&queue](const Request &req, Response &res) {
               const std::optional<int64_t> id = LinkId(req);
               const auto path = id ? queue.FinishedFile(*id) : std::nullopt;
               if (path) {
                 ServeFile(*path, req, res);
               } else {
                 Whole(req);
                 Error(res, 404, "no finished file for this link");
               }
             });
  // Guard lets this through only with the current token, which a successful renewal replaces.
  // Addresses signed with the old one fail too, as it was their HMAC key, and its event streams
  // end at their next check.
  server.Post("/api/token", [tokens](const Request &, Response &res) {
    try {
      Reply(res, 200, {{"token", tokens->Renew()}});
    } catch (const std::exception &e) {
      Error(res, 500, e.what());
    }
  });
  server.Post(R"(/api/links/(\d+)/file-address)", [&queue,
                                                   tokens](const Request &req,
                                                           Response &res) {
    const std::optional<int64_t> id = LinkId(req);
    if (!id || !queue.FinishedFile(*id)) {
      Error(res, 404, "no finished file for this link");
      return;
    }
    // Built anew from the number, since the signature covers this exact text: a request for
    // /api/links/007/file-address signs /api/links/7/file, the path that the answer names.
    const std::string path = "/api/links/" + std::to_string(*id) + "/file";
    // At 1000 this gives 1060, the furthest expiry SignatureValid accepts at that moment.
    const int64_t expires = UnixNow() + kSignedAddressSeconds;
    Reply(res, 200,
          {{"address",
            path + "?expires=" + std::to_string(expires) + "&signature=" +
                AddressSignature(tokens->Current(), "GET", path, expires)}});
  });
  server.Get("/api/events", [&events, tokens](const Request &req,
                                              Response &res) {
    // A new token ends the streams that the old one opened.
    auto admitted = std::make_shared<const std::string>(
        BearerToken(req.get_header_value("Authorization")));
    // A listener takes one of a limited number of slots; the release callback at the end gives it
    // back when the stream is over.
    std::shared_ptr<EventHub::Listener> listener = events.Listen();
    if (!listener) {
      Error(res, 503, "too many pages listen to the events");
      return;
    }
    res.set_header("X-Accel-Buffering", "no");
    auto wrote = std::make_shared<Clock::time_point>(Clock::now());
    res.set_chunked_content_provider(
        "text/event-stream",
        [listener, wrote, admitted, tokens](size_t, httplib::DataSink &sink) {
          // Short waits, so that a page gone frees its slot at once.
          if (!sink.is_writable() || !SameSecret(*admitted, tokens->Current()))
            return false;
          const std::optional<std::string> event = listener->Next(kSlice);
          // The hub closed or this page fell behind: done() ends the chunked body in an orderly
          // way, while returning false, as above, breaks the stream off.
          if (!event) {
            sink.done();
            return true;
          }
          std::string text = *event;
          if (text.empty()) {
            // Returning true with nothing written makes the library call again, so a quiet stream
            // goes round in slices of 250 ms; about 60 of them pass before a keep-alive is due.
            if (Clock::now() - *wrote < kKeepAlive)
              return true;
            // A line that starts with a colon is a comment in an event stream: the page sees no
            // event, but the connection carries bytes.
            text = ": keep-alive\n\n";
          }
          *wrote = Clock::now();
          return sink.write(text.data(), text.size());
        },
        [listener, &events](bool) { events.Leave(listener); });
  });
}
