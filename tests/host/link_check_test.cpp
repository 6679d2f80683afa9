// The links plghost takes from its user, and the words of each refusal.
#include <gtest/gtest.h>

#include <string>

#include "core/link_check.h"

namespace {

TEST(LinkCheck, RefusesWhatNoServiceCouldServeInOneLine) {
  const std::string base = "http://durmelle.com/file/";
  struct Case {
    std::string link, refusal;
  };
  const std::vector<Case> cases = {
      {base + "notes.txt", ""},
      {"HTTPS://Durmelle.com/file/x?a=1&b=%20#top", ""},
      {base + std::string(kMaxLinkBytes - base.size(), 'a'), ""},
      {base + std::string(kMaxLinkBytes - base.size() + 1, 'a'),
       "a link longer than 8 KiB (8193 bytes)"},
      {"http://", "not a link with a host name that curl reads: http://"},
      {"ftp://durmelle.com/x",
       "not an http or https link: ftp://durmelle.com/x"},
      {"durmelle.com/file/x", "not an http or https link: durmelle.com/file/x"},
      {base + "a\r\nb", "a link with a control character (CR, LF, NUL, ESC, "
                        "...): " +
                            base + "a\\x0d\\x0ab"},
      {base + std::string("a\0b", 3),
       "a link with a control character (CR, LF, NUL, ESC, ...): " + base +
           "a\\x00b"},
      {base + "\x1b]0;x\x07",
       "a link with a control character (CR, LF, NUL, ESC, ...): " + base +
           "\\x1b]0;x\\x07"},
      {"\x1b[2Jftp://x", "a link with a control character (CR, LF, NUL, ESC, "
                         "...): \\x1b[2Jftp://x"},
      {base + "<b>", "a link with markup (<, > or \"): " + base + "<b>"},
      {base + "\"x", "a link with markup (<, > or \"): " + base + "\"x"},
      {base + "a b", "a link with a space (write it as %20): " + base + "a b"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.link.substr(0, 60));
    EXPECT_EQ(LinkRefusal(k.link), k.refusal);
  }
}

} // namespace
