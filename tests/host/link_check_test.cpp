// The links plghost takes from its user, and the words of each refusal.
#include <gtest/gtest.h>

#include <string>

#include "run/link_check.h"

namespace {

TEST(LinkCheck, RefusesWhatNoServiceCouldServeInOneLine) {
  const std::string base = "http://durmelle.com/file/";
  const std::string unreadable =
      ": no plug-in: the link is no URL that libcurl reads";
  struct Case {
    std::string link;
    LinkFault fault;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {base + "notes.txt", LinkFault::kNone, ""},
      {"HTTPS://Durmelle.com/file/x?a=1&b=%20#top", LinkFault::kNone, ""},
      {base + std::string(kMaxLinkBytes - base.size(), 'a'), LinkFault::kNone,
       ""},
      {base + std::string(kMaxLinkBytes - base.size() + 1, 'a'),
       LinkFault::kLength, "a link longer than 8 KiB (8193 bytes)"},
      {"ftp://durmelle.com/x", LinkFault::kScheme,
       "not an http or https link: ftp://durmelle.com/x"},
      {"durmelle.com/file/x", LinkFault::kScheme,
       "not an http or https link: durmelle.com/file/x"},
      {"\x1b[2Jhttp://x", LinkFault::kScheme,
       "not an http or https link: \\x1b[2Jhttp://x"},
      {"http://", LinkFault::kUnreadable, "http://" + unreadable},
      {base + "a\r\nb", LinkFault::kUnreadable,
       base + "a\\x0d\\x0ab" + unreadable},
      {base + std::string("a\0b", 3), LinkFault::kUnreadable,
       base + "a\\x00b" + unreadable},
      {base + "\x1b]0;x\x07", LinkFault::kUnreadable,
       base + "\\x1b]0;x\\x07" + unreadable},
      {base + "a b", LinkFault::kUnreadable, base + "a b" + unreadable},
      {"http://durmelle.com:0x50/", LinkFault::kUnreadable,
       "http://durmelle.com:0x50/" + unreadable},
      {base + "<b>", LinkFault::kMarkup,
       "a link with markup (<, > or \"): " + base + "<b>"},
      {base + "\"x", LinkFault::kMarkup,
       "a link with markup (<, > or \"): " + base + "\"x"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.link.substr(0, 60));
    EXPECT_EQ(CheckLink(k.link), k.fault);
    EXPECT_EQ(LinkRefusal(k.link), k.refusal);
  }
}

} // namespace
