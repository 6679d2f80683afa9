// The front's refusals are whole HTTP answers that a client can read to
// the end: the length they announce is the body they carry, and the
// connection is said to close.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "web/gate_refusal.h"

namespace {

TEST(GateRefusal, EachStatusIsAWholeAnswerInTheFormOfItsRequest) {
  const std::pair<int, std::string> cases[] = {
      {413, "413 Payload Too Large"},
      {414, "414 URI Too Long"},
      {417, "417 Expectation Failed"},
      {431, "431 Request Header Fields Too Large"},
      {501, "501 Not Implemented"},
      {400, "400 Bad Request"},
      {0, "400 Bad Request"},
      {500, "400 Bad Request"},
  };
  for (const auto &[status, line] : cases) {
    for (const bool api : {true, false}) {
      SCOPED_TRACE(std::to_string(status) + (api ? " api" : " page"));
      const std::string answer = GateRefusal(status, api);
      EXPECT_EQ(answer.rfind("HTTP/1.1 " + line + "\r\n", 0), 0u);
      const size_t end = answer.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos);
      const std::string head = answer.substr(0, end + 2);
      const std::string body = answer.substr(end + 4);
      EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n"),
                std::string::npos);
      EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos);
      if (api) {
        EXPECT_NE(head.find("\r\nContent-Type: application/json\r\n"),
                  std::string::npos);
        const nlohmann::json error = nlohmann::json::parse(body);
        EXPECT_TRUE(error.at("error").is_string());
      } else {
        ASSERT_FALSE(body.empty());
        EXPECT_EQ(body.back(), '\n');
      }
    }
  }
}

} // namespace
