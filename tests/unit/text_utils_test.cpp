#include "text_utils.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace {

struct BackPosCase {
  std::string pattern, text;
  int position, expected;
};

TEST(BackPos, Cases) {
  const BackPosCase cases[] = {
      {"ab", "xxab", 4, -1},  // the match would end on the last byte
      {"ab", "xxab", 99, -1}, // ... also with a position beyond the end
      {"ab", "xxabx", 5, 3},  // ends at position - 1
      {"ab", "xxabx", 4, -1}, // ends at the position: not strictly before
      {"x", "abxc", 4, 3},    // one byte at position - 1
      {"a", "abc", 1, -1},    // position no greater than the pattern length
      {"ab", "abab", 2, -1},  // highest candidate is below 1
      {"ab", "abab", 3, 1},   // the first candidate, ending at 2
      {"ab", "ab ab ab x", 10, 7}, // the last of several
      {"ab", "ab ab ab x", 8, 4},  // ... before the position
      {"\"", "a\"b\"c", 5, 4},     // a non-letter first byte
      {"", "abc", 3, -1},          // empty pattern
      {"a", "", 3, -1},            // empty text
      {"abcd", "abc", 3, -1},      // pattern longer than the text
      {"ab", "abx", -5, -1},       // negative position
      {"ab", "abx", 0, -1},        // zero position
      {"FORM", "x<form>y", 7, 3},  // capital first byte finds a small one
      {"form", "x<FORM>y", 7, 3},  // small first byte finds a capital
      {"hREF", "a href=", 7, 3},   // bytes after the first fold both ways
      {"href=\"", "<A HREF=\"u\">", 10, 4},
      {"\xE0z", "x\xC0zy", 4, 2},  // Cyrillic first byte: small finds capital
      {"\xC0z", "x\xE0zy", 4, 2},  // ... and capital finds small
      {"a\xE0", "xa\xC0y", 4, -1}, // later Cyrillic bytes match only exactly
      {"a\xE0", "xa\xE0y", 4, 2},
      {"a\xC0", "xA\xC0y", 4, 2},
      {"\xB8z", "\xA8zx", 3, 1}, // yo, outside the contiguous alphabet
  };
  for (const auto &c : cases) {
    EXPECT_EQ(BackPos(c.pattern, c.text, c.position), c.expected)
        << "BackPos(\"" << c.pattern << "\", \"" << c.text << "\", "
        << c.position << ")";
  }
}

struct PosFromCase {
  std::string pattern, text;
  int offset, expected;
};

TEST(PosFrom, Cases) {
  const PosFromCase cases[] = {
      {"ab", "abab", 0, 1},
      {"ab", "abab", 1, 1},
      {"ab", "abab", 2, 3},
      {"ab", "abab", 3, 3},
      {"ab", "abab", 4, 0},  // only a first byte is left
      {"ab", "abab", 5, 0},  // past the end
      {"ab", "abab", -7, 1}, // a negative offset counts as 1
      {"AB", "abab", 1, 0},  // case-sensitive
      {"", "abab", 1, 0},    // empty pattern
      {"a", "", 1, 0},       // empty text
      {"abc", "ab", 1, 0},   // pattern longer than the text
      {"aab", "aaab", 1, 2}, // a mismatch resumes at the next candidate
      {"b", "aaab", 1, 4},   // the last byte
      {"ab", "ab", 1, 1},    // the whole text
      {"\xED\xE5", "x\xED\xE5", 1, 2}, // bytes above 0x7F
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PosFrom(c.pattern, c.text, c.offset), c.expected)
        << "PosFrom(\"" << c.pattern << "\", \"" << c.text << "\", " << c.offset
        << ")";
  }
  EXPECT_EQ(Pos("ab", "xab"), 2);
}

TEST(FirstOfChars, Cases) {
  const struct {
    std::string chars, text;
    int expected;
  } cases[] = {
      {" >", "abc def>", 4}, {" >", "abcdef>", 7},
      {" >", "abc", 0},      {"", "abc def>", 0}, // empty set
      {" >", "", 0},                              // empty text
      {"> ", ">x", 1},      // order of the set does not matter
      {"\xFF", "a\xFF", 2}, // bytes above 0x7F
      {"\t", "a b\tc", 4},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(FirstOfChars(c.chars, c.text), c.expected)
        << "FirstOfChars(\"" << c.chars << "\", \"" << c.text << "\")";
  }
}

TEST(SplitText, TwoSlots) {
  const struct {
    std::string text, first, second;
  } cases[] = {
      {"", "", ""},
      {"abc", "abc", ""},
      {"abc|", "abc", ""}, // a final delimiter starts no piece
      {"abc|12", "abc", "12"},
      {"abc|12|x", "abc", "12"}, // the rest is dropped
      {"|abc", "", "abc"},
      {"|", "", ""},
      {"||x", "", ""}, // two delimiters: an empty piece between
      {"a||x", "a", ""},
  };
  for (const auto &c : cases) {
    std::array<std::string, 2> slots = {"old", "old"};
    SplitText(c.text, slots, '|');
    EXPECT_EQ(slots[0], c.first) << "text \"" << c.text << "\"";
    EXPECT_EQ(slots[1], c.second) << "text \"" << c.text << "\"";
  }
}

TEST(SplitText, SlotCountBoundsThePieces) {
  std::array<std::string, 3> three;
  SplitText("a||b|c", three, '|');
  EXPECT_EQ(three, (std::array<std::string, 3>{"a", "", "b"}));

  std::array<std::string, 1> one = {"old"};
  SplitText("a|b", one, '|');
  EXPECT_EQ(one[0], "a");

  std::array<std::string, 3> leftover = {"x", "y", "z"};
  SplitText("a|", leftover, '|');
  EXPECT_EQ(leftover, (std::array<std::string, 3>{"a", "", ""}));
}

TEST(SiteRoot, Cases) {
  const struct {
    std::string url, expected;
  } cases[] = {
      {"http://tessivo.ru/files/1", "http://tessivo.ru"},
      {"http://tessivo.ru/", "http://tessivo.ru"},
      {"http://tessivo.ru", ""},           // no slash after the host
      {"https://tessivo.ru/x", "https:/"}, // the second slash is at 8
      {"http://", ""},
      {"", ""},
      {"http:/x/y", "http:/x"}, // a slash before 8 is not looked at
  };
  for (const auto &c : cases) {
    EXPECT_EQ(SiteRoot(c.url), c.expected) << "SiteRoot(\"" << c.url << "\")";
  }
}

TEST(CopyText, FollowsTheCopyRule) {
  const struct {
    std::string text;
    int start, count;
    std::string expected;
  } cases[] = {
      {"abcdef", 2, 3, "bcd"},
      {"abcdef", 0, 2, "ab"}, // a start below 1 counts as 1
      {"abcdef", -4, 2, "ab"},
      {"abcdef", 7, 1, ""},    // a start beyond the end
      {"abcdef", 5, 99, "ef"}, // a count past the end stops there
      {"abcdef", 2, -1, ""},   // a negative count
      {"abcdef", 2, 0, ""},
      {"", 1, 1, ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CopyText(c.text, c.start, c.count), c.expected)
        << "CopyText(\"" << c.text << "\", " << c.start << ", " << c.count
        << ")";
  }
  EXPECT_EQ(CopyFrom("abcdef", 3), "cdef");
  EXPECT_EQ(CopyFrom("abcdef", -1), "abcdef");
  EXPECT_EQ(CopyFrom("abcdef", 7), "");
}

} // namespace
