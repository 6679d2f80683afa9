// The nesting pre-scan of serve's request bodies: what counts as a level,
// and what does not.
#include <gtest/gtest.h>

#include <string>

#include "web/json_depth.h"

namespace {

TEST(JsonDepth, CountsArraysAndObjectsOutsideStrings) {
  const auto deep = [](int n) {
    return std::string(n, '[') + std::string(n, ']');
  };
  struct Case {
    std::string what, text;
    int limit;
    bool deeper;
  };
  const std::vector<Case> cases = {
      {"flat", R"({"links":["a","b"]})", 2, false},
      {"one over", R"({"links":[["a"]]})", 2, true},
      {"at the limit", deep(32), 32, false},
      {"past the limit", deep(33), 32, true},
      {"objects count", R"({"a":{"b":{"c":1}}})", 2, true},
      {"siblings do not add up", "[[],[],[],[]]", 2, false},
      {"brackets in a string", R"(["[[[[{{{{"])", 1, false},
      {"an escaped quote keeps the string open", R"(["\"[[[["])", 1, false},
      {"an escaped backslash ends before the quote", R"(["\\",[[]]])", 2, true},
      {"closers first do not go below zero", "]]]]][[[", 2, true},
      {"unclosed", std::string(100000, '['), 32, true},
      {"empty", "", 0, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(NestsDeeperThan(k.text, k.limit), k.deeper);
  }
}

} // namespace
