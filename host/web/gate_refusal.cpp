#include "web/gate_refusal.h"

std::string GateRefusal(int status, bool api) {
  const char *reason = "Bad Request", *words = "bad request";
  switch (status) {
  case 413:
    reason = "Payload Too Large";
    words = "the request is too large";
    break;
  case 414:
    reason = "URI Too Long";
    words = "the request line is too long";
    break;
  case 417:
    reason = "Expectation Failed";
    words = "only Expect: 100-continue is understood";
    break;
  case 431:
    reason = "Request Header Fields Too Large";
    words = "the request's header is too large";
    break;
  case 501:
    reason = "Not Implemented";
    words = "only the chunked transfer coding is understood";
    break;
  default:
    status = 400;
  }
  const std::string body = api ? std::string("{\"error\":\"") + words + "\"}"
                               : std::string(words) + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: " +
         (api ? "application/json" : "text/plain; charset=utf-8") +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}
