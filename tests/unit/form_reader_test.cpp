/*
 * Checks ReadForm and ReplaceNoCase against exact outputs written by hand. The ReadForm table
 * hands each page to the function along with preset action and fields strings, so a row shows what
 * is overwritten as well as what is left alone. Separate tests then let one variable serve as both
 * page and action, and read a form of about a thousand inputs. ReplaceNoCase returns its result,
 * so its tests compare that alone, first over a table and then over generated texts whose output
 * outgrows the input. The loops use EXPECT, so one failing row does not hide those after it.
 */
#include "form_reader.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct ReadFormCase {
  // Printed when the row fails. The page itself is not printed, so this text has to be enough to
  // find the row.
  const char *what;
  std::string page;
  std::string action; // what ReadForm leaves in the action
  std::string fields;
  // Rows that leave this out run untrimmed, so their expected fields end every line with LF.
  bool trim = false;
};

TEST(ReadForm, Cases) {
  const ReadFormCase cases[] = {
      // The form's extent.
      {"no form: action kept, fields empty", "<input name=a value=1>",
       "entering", ""},
      {"no </form: the form runs to the end", "<form><input name=a value=1>",
       "", "a=1\n"},
      {"inputs after </form are not read",
       "<form><input name=a value=1></form><input name=b value=2>", "",
       "a=1\n"},
      {"the first <form counts", "x<form action=1><form action=2>", "1", ""},
      // The action.
      {"double quotes", "<form action=\"/go x\">", "/go x", ""},
      {"single quotes keep double ones", "<form action='/go\"x'>", "/go\"x",
       ""},
      {"bare, ended by a space", "<form action=/go method=post>", "/go", ""},
      {"bare, ended by >", "<form action=/go>", "/go", ""},
      {"bare, keeps tabs and slashes", "<form action=/a\tb/>", "/a\tb/", ""},
      {"bare, running to the end", "<form action=/go", "", ""},
      {"an opening quote never closed", "<form action=\"/go>", "", ""},
      {"action= as the last bytes", "<form action=", "", ""},
      {"a bare value starting with a space", "<form action= /go>", "", ""},
      {"no action= in the form", "<form><input name=a>", "", "a=\n"},
      {"the first action= anywhere in the form",
       "<form method=post><p>action=/late </p>", "/late", ""},
      {"action= after </form does not count", "<form></form action=/x>", "",
       ""},
      // Inputs.
      {"quoted name and value", "<form><input name=\"a\" value=\"1\">", "",
       "a=1\n"},
      {"bare name and value end at a space or >",
       "<form><input name=a value=1 type=hidden>", "", "a=1\n"},
      {"a tab or slash belongs to a bare value",
       "<form><input name=a\tb value=1/>", "", "a\tb=1/\n"},
      {"bytes are kept as they are",
       "<form><input name='q[]' value=\"a&amp;b%20\">", "", "q[]=a&amp;b%20\n"},
      {"a quoted value keeps quotes of the other kind",
       "<form><input name=a value=\"it's\">", "", "a=it's\n"},
      {"a value= only in a later tag is not taken",
       "<form><input name=a><input name=b value=2>", "", "a=\nb=2\n"},
      {"a nameless input takes the next name",
       "<form><input type=submit value=Go><input name=b value=2>", "",
       "b=Go\nb=2\n"},
      {"an empty quoted name adds no line",
       "<form><input name=\"\" value=1><input name=b value=2>", "", "b=2\n"},
      {"a name that never closes its quote adds no line",
       "<form><input name=\"a value=1>", "", ""},
      {"a name with no value", "<form><input name=a>", "", "a=\n"},
      {"no > after the input: no value", "<form><input name=a value=1", "",
       "a=\n"},
      {"name= inside a longer word counts",
       "<form><input filename=\"f\" name=\"g\" value=1>", "", "f=1\n"},
      {"the same name twice", "<form><input name=a value=1><input name=a>", "",
       "a=1\na=\n"},
      {"two markers in a row are two inputs",
       "<form><input<input name=a value=1>", "", "a=1\na=1\n"},
      // Trimming.
      {"trimmed: no final LF",
       "<form><input name=a value=1><input name=b value=2>", "", "a=1\nb=2",
       true},
      {"untrimmed: every line ends with LF",
       "<form><input name=a value=1><input name=b value=2>", "", "a=1\nb=2\n"},
      {"trimmed: blanks of the first name and last value go",
       "<form><input name=\" \ta\" value=\"1\r \">", "", "a=1", true},
      {"untrimmed: they stay", "<form><input name=\" a\" value=\"1 \">", "",
       " a=1 \n"},
      {"trimmed: no inputs", "<form></form>", "", "", true},
      {"untrimmed: no inputs", "<form></form>", "", ""},
  };
  for (const auto &c : cases) {
    // Both outputs are preset anew for every row. "entering" must survive a page with no form,
    // while a form without a usable action must turn it into "", so the preset tells the two
    // outcomes apart.
    std::string action = "entering";
    // Old content must be gone after each call, even when the page has no form and nothing is
    // read.
    std::string fields = "from an earlier call\n";
    ReadForm(c.page, action, fields, c.trim);
    EXPECT_EQ(action, c.action) << c.what;
    EXPECT_EQ(fields, c.fields) << c.what;
  }
}

TEST(ReadForm, PageAndActionMayBeOneVariable) {
  // With no form the action is not written, so the page held in the same variable has to come back
  // unchanged.
  std::string text = "<p>no form here</p>";
  std::string fields;
  ReadForm(text, text, fields, false);
  EXPECT_EQ(text, "<p>no form here</p>");

  // Here the action does overwrite the page. The fields can still be "a=1\n" only if the inputs do
  // not depend on the page variable after that write.
  text = "<form action=/post><input name=a value=1></form>";
  ReadForm(text, text, fields, false);
  EXPECT_EQ(text, "/post");
  EXPECT_EQ(fields, "a=1\n");
}

TEST(ReadForm, ManyInputsWithOneNameFarBehind) {
  // Every nameless input takes the one name at the end, and its own value.
  std::string page = "<form>";
  std::string expected;
  // Each tag closes its own value with ">", so input 0 gives "n=0" and input 999 gives "n=999",
  // although the name stands behind all of them.
  for (int i = 0; i < 1000; ++i) {
    page += "<input value=" + std::to_string(i) + ">";
    expected += "n=" + std::to_string(i) + "\n";
  }
  page += "<input name=n>";
  // The input that carries the name has no value, which makes an empty line number 1001.
  expected += "n=\n";
  std::string action, fields;
  ReadForm(page, action, fields, false);
  EXPECT_EQ(fields, expected);
}

// The first three members stand in the order of ReplaceNoCase's arguments. All are strings, so a
// swapped pair in a row would still compile.
struct ReplaceCase {
  std::string text, pattern, replacement, expected;
};

TEST(ReplaceNoCase, Cases) {
  const ReplaceCase cases[] = {
      // The code goes right after the "=", before a value already there.
      {"a=1\nconfirmed_number=\nb=2", "confirmed_number=",
       "confirmed_number=k7q", "a=1\nconfirmed_number=k7q\nb=2"},
      {"confirmed_number=old\n", "confirmed_number=", "confirmed_number=k7q",
       "confirmed_number=k7qold\n"},
      {"CONFIRMED_NUMBER=\n", "confirmed_number=", "confirmed_number=1",
       "confirmed_number=1\n"},
      {"ab AB Ab aB", "ab", "X", "X X X X"},    // small letters match both
      {"ab AB Ab aB", "AB", "X", "ab X Ab aB"}, // capitals only themselves
      {"aB", "Ab", "X", "aB"},
      {"\xC0\xE0", "\xE0", "X", "XX"}, // a small Cyrillic letter too
      {"\xC0\xE0", "\xC0", "X", "X\xE0"},
      {"aaa", "aa", "b", "ba"},  // no overlap
      {"aa", "a", "aa", "aaaa"}, // the replacement is not searched
      {"a-b-c", "-", "", "abc"}, // an empty replacement deletes
      {"", "ab", "X", ""},
      {"xxa", "ab", "X", "xxa"}, // no match past the end
      {"xab", "ab", "X", "xX"},  // a match at the very end
      {"ab", "ab", "X", "X"},
      {"abc", "", "X", "abc"}, // an empty pattern replaces nothing
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ReplaceNoCase(c.text, c.pattern, c.replacement), c.expected)
        << "ReplaceNoCase(\"" << c.text << "\", \"" << c.pattern << "\", \""
        << c.replacement << "\")";
  }
}

TEST(ReplaceNoCase, LongerReplacementsGrowTheOutput) {
  // At 1000 matches and 16 bytes each, a text of 2000 bytes becomes 17000, so output space taken
  // from the text's length would not do.
  for (size_t count : {1u, 2u, 7u, 1000u}) {
    // The longer replacement contains an "a" itself, so a search that went over its own output
    // would show up here.
    for (const std::string replacement : {"xy", "0123456789abcdef"}) {
      std::string text, expected;
      for (size_t i = 0; i < count; ++i) {
        text += "a-";
        expected += replacement + "-";
      }
      EXPECT_EQ(ReplaceNoCase(text, "a", replacement), expected)
          << count << " matches of " << replacement;
      // A capital pattern does not match the small letters, so the text must come back whole,
      // including the bytes after the last "-".
      EXPECT_EQ(ReplaceNoCase(text + "tail", "A", replacement), text + "tail");
    }
  }
}

} // namespace
