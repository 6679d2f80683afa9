// A broken contract ends the run: the details go to stderr and abort()
// makes libFuzzer keep the input as a crash, and makes a replay fail.
#ifndef PLG_FUZZ_FUZZ_CHECK_H
#define PLG_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

// text in double quotes, with every byte outside printable ASCII (and the
// quote and backslash) written as \xNN, so a report shows what was there.
inline std::string Quoted(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Whether text holds a byte a terminal acts on: C0, DEL, or a C1 control
// in its UTF-8 form (0xC2 0x80-0x9F).
inline bool HasControl(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F ||
        (c == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
      return true;
    }
  }
  return false;
}

[[noreturn]] inline void FuzzFailure(const char *file, int line,
                                     const char *condition,
                                     const std::string &details) {
  std::fprintf(stderr, "%s:%d: contract broken: %s\n%s\n", file, line,
               condition, details.c_str());
  std::abort();
}

// FUZZ_REQUIRE(condition, stream expression): the details are only
// formatted when the condition fails, so checks stay cheap.
#define FUZZ_REQUIRE(condition, details)                                       \
  do {                                                                         \
    if (!(condition)) {                                                        \
      std::ostringstream fuzz_details_;                                        \
      fuzz_details_ << details;                                                \
      FuzzFailure(__FILE__, __LINE__, #condition, fuzz_details_.str());        \
    }                                                                          \
  } while (0)

#endif
