// The text functions against plain versions of their rules, on many
// pseudo-random texts: short and long, from small alphabets that make
// matches, false starts and both letter cases common, so that every
// stretch the fast loops take (blocks, their tails, their switch-overs)
// meets the cases they must agree on.
#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "form_reader.h"
#include "text_utils.h"

namespace {

// --- The rules, written as plainly as possible. ---

int PlainPosFrom(std::string_view pattern, std::string_view text, int offset) {
  // Positions count from 1, which leaves 0 free to mean no match. An empty pattern gives 0 as
  // well.
  if (pattern.empty() || text.empty())
    return 0;
  const int n = static_cast<int>(pattern.size());
  const int len = static_cast<int>(text.size());
  // The last start tried is len - n + 1: two bytes in a text of four are tried at 1, 2 and 3. A
  // pattern longer than the text gets no round at all.
  for (int p = std::max(offset, 1); p + n - 1 <= len; ++p) {
    if (text.substr(p - 1, n) == pattern)
      return p;
  }
  return 0;
}

// Folds only a to z. Bytes above 0x7F fall outside the range whether char is signed or not, so
// they are compared exactly.
char PlainAsciiFold(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

// Finds the last match that ends strictly before position and returns its start, counted from 1,
// or -1 when there is none. The first byte goes through LowerCase and UpperCase but the later ones
// only through the ASCII fold, so the two must not be merged into one comparison.
int PlainBackPos(std::string_view pattern, std::string_view text,
                 int position) {
  const int n = static_cast<int>(pattern.size());
  const int len = static_cast<int>(text.size());
  if (len == 0 || n == 0 || n > len)
    return -1;
  const char lower = LowerCase(pattern[0]);
  // For "ab" in "xxabx" with position 5 the first start is 5 - 2 = 3, a match over bytes 3 and 4.
  // A position past the end is cut to len, so a match on the very last byte is not found.
  for (int p = std::min(position, len) - n; p >= 1; --p) {
    const char c = text[p - 1];
    bool match = c == lower || c == UpperCase(lower);
    for (int k = 1; match && k < n; ++k)
      match = PlainAsciiFold(text[p - 1 + k]) == PlainAsciiFold(pattern[k]);
    if (match)
      return p;
  }
  return -1;
}

// Returns a position counted from 1, or 0. An empty set needs no case of its own, since find then
// fails for every byte.
int PlainFirstOfChars(std::string_view chars, std::string_view text) {
  for (size_t k = 0; k < text.size(); ++k) {
    if (chars.find(text[k]) != std::string_view::npos)
      return static_cast<int>(k + 1);
  }
  return 0;
}

std::string PlainReplaceNoCase(const std::string &text,
                               const std::string &pattern,
                               const std::string &replacement) {
  // An empty pattern would match everywhere and move r by 0, so the loop below would never end.
  if (pattern.empty())
    return text;
  std::string out;
  size_t r = 0;
  while (r < text.size()) {
    bool match = r + pattern.size() <= text.size();
    for (size_t k = 0; match && k < pattern.size(); ++k) {
      // Only the pattern byte is raised. A small letter there accepts both cases, while a capital
      // accepts just itself.
      match = text[r + k] == pattern[k] || text[r + k] == UpperCase(pattern[k]);
    }
    if (match) {
      out += replacement;
      // Going on behind the whole match rules out overlaps: "aaa" with "aa" replaced by "b" gives
      // "ba".
      r += pattern.size();
    } else {
      out += text[r++];
    }
  }
  return out;
}

// Reads the value that starts at s: up to the next quote of the same kind if it opens with one,
// otherwise up to a space or ">". A value whose end is missing counts as empty. The marker may be
// the last bytes of w, so s can equal the size and is checked before w[s] is read.
std::string PlainValue(std::string_view w, size_t s) {
  if (s < w.size() && (w[s] == '"' || w[s] == '\'')) {
    const size_t close = w.find(w[s], s + 1);
    return close == std::string_view::npos
               ? ""
               : std::string(w.substr(s + 1, close - s - 1));
  }
  const size_t end = w.find_first_of(" >", s);
  return end == std::string_view::npos ? "" : std::string(w.substr(s, end - s));
}

// ReadForm as its rule reads: after each "<input" the form text is cut
// there, and the name, value and ">" are the first ones in what is left.
void PlainReadForm(const std::string &page, std::string &action,
                   std::string &fields, bool trim) {
  // Fields are emptied before the form is looked for and action is set only after it is found, so
  // a page without a form clears one and keeps the other. Page and fields must be different
  // strings here, as this would wipe the page.
  fields.clear();
  const size_t form = page.find("<form");
  if (form == std::string::npos)
    return;
  std::string w = page.substr(form);
  // Without "</form" find returns npos, and substr then keeps everything to the end.
  w = w.substr(0, w.find("</form"));
  const size_t a = w.find("action=");
  action = a == std::string::npos ? "" : PlainValue(w, a + 7);
  for (;;) {
    const size_t input = w.find("<input");
    if (input == std::string::npos)
      break;
    // Cuts behind the marker, not behind the tag, so the search for a name can run on into later
    // tags. Each round drops at least one marker, which ends the loop.
    w = w.substr(input + 6);
    const size_t name = w.find("name=");
    if (name == std::string::npos)
      continue;
    const size_t value = w.find("value=");
    const size_t gt = w.find('>');
    const std::string fieldName = PlainValue(w, name + 5);
    if (fieldName.empty())
      continue;
    // The name may come from a later tag, the value may not. After the first marker of "<input
    // name=a><input name=b value=2>" the ">" is at 7 and "value=" at 22, so the line is "a=".
    const bool valueInTag =
        value != std::string::npos && gt != std::string::npos && value < gt;
    fields +=
        fieldName + "=" + (valueInTag ? PlainValue(w, value + 6) : "") + "\n";
  }
  if (trim) {
    const auto blank = [](char c) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and Cyrillic
      // letters would be trimmed as blanks.
      return static_cast<unsigned char>(c) <= 0x20;
    };
    // Works on the joined text, so only the start of the first name and the end of the last value
    // lose blanks; the line ends in between stay.
    while (!fields.empty() && blank(fields.back()))
      fields.pop_back();
    size_t first = 0;
    while (first < fields.size() && blank(fields[first]))
      ++first;
    fields.erase(0, first);
  }
}

// --- Texts. ---

class Texts {
public:
  // A fixed seed repeats the same texts on every run with the same standard library, so a failing
  // round can be run again. Another library may map the generator's numbers to other values.
  explicit Texts(unsigned seed) : random_(seed) {}

  // Both ends are included, and low must not exceed high.
  int Uniform(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
  }

  // Mostly short texts, some past a few blocks of 32, rarely long ones.
  int Length() {
    const int kind = Uniform(0, 9);
    return kind < 6   ? Uniform(0, 40)
           : kind < 9 ? Uniform(41, 300)
                      : Uniform(301, 3000);
  }

  // The alphabet must not be empty, or the range for the index would be invalid. A byte listed
  // several times is drawn that much more often.
  std::string From(std::string_view alphabet, int length) {
    std::string text(static_cast<size_t>(length), ' ');
    for (char &c : text)
      c = alphabet[static_cast<size_t>(
          Uniform(0, static_cast<int>(alphabet.size()) - 1))];
    return text;
  }

  // A pattern: a piece of the text, perhaps in the other case, or random.
  std::string PatternFor(const std::string &text, std::string_view alphabet) {
    const int n = Uniform(1, 6);
    std::string pattern;
    if (!text.empty() && Uniform(0, 2) > 0) {
      const int start = Uniform(0, static_cast<int>(text.size()) - 1);
      // Near the end of the text the piece may be shorter than n, but start lies inside the text,
      // so it is never empty.
      pattern = text.substr(static_cast<size_t>(start), n);
      if (Uniform(0, 2) == 0) {
        // The case is chosen for each byte separately, which gives mixed spellings as well as all
        // small or all capital ones.
        for (char &c : pattern)
          c = Uniform(0, 1) ? LowerCase(c) : UpperCase(c);
      }
    } else {
      pattern = From(alphabet, n);
    }
    return pattern;
  }

private:
  std::mt19937 random_;
};

// Small alphabets with both cases (ASCII and Windows-1251) and markup;
// one with a rare byte; and every byte but zero.
std::string Alphabet(int which) {
  switch (which) {
  case 0:
    return "aAbB";
  case 1:
    return "ab<>= \"'\xE0\xC0\xB8\xA8";
  case 2:
    // 30 of the 34 bytes are x, so each of the others turns up about once in 34.
    return std::string(30, 'x') + "y<zZ";
  default: {
    std::string all;
    // The counter is an int because an unsigned char could never reach 256.
    for (int c = 1; c < 256; ++c)
      all += static_cast<char>(c);
    return all;
  }
  }
}

// With round % 4 choosing the alphabet, each one gets 1000 rounds.
constexpr int kRounds = 4000;

TEST(TextReference, PosFrom) {
  Texts texts(1);
  for (int round = 0; round < kRounds; ++round) {
    const std::string alphabet = Alphabet(round % 4);
    const std::string text = texts.From(alphabet, texts.Length());
    const std::string pattern = texts.PatternFor(text, alphabet);
    const int len = static_cast<int>(text.size());
    // The random offset may fall before the start or past the end, where the clamping and the zero
    // result must agree too.
    for (int offset : {texts.Uniform(-2, len + 2), 1, len / 2}) {
      // ASSERT ends the test at the first difference, and the message holds the complete input
      // needed to repeat it.
      ASSERT_EQ(PosFrom(pattern, text, offset),
                PlainPosFrom(pattern, text, offset))
          << "pattern \"" << pattern << "\", offset " << offset << ", text \""
          << text << "\"";
    }
  }
}

TEST(TextReference, BackPos) {
  Texts texts(2);
  for (int round = 0; round < kRounds; ++round) {
    const std::string alphabet = Alphabet(round % 4);
    const std::string text = texts.From(alphabet, texts.Length());
    const std::string pattern = texts.PatternFor(text, alphabet);
    const int len = static_cast<int>(text.size());
    // A position of len + 1 is cut to len, so the last two calls must give the same answer.
    for (int position : {texts.Uniform(-2, len + 2), len, len + 1}) {
      ASSERT_EQ(BackPos(pattern, text, position),
                PlainBackPos(pattern, text, position))
          << "pattern \"" << pattern << "\", position " << position
          << ", text \"" << text << "\"";
    }
  }
}

TEST(TextReference, FirstOfChars) {
  Texts texts(3);
  for (int round = 0; round < kRounds; ++round) {
    const std::string alphabet = Alphabet(round % 4);
    const std::string text = texts.From(alphabet, texts.Length());
    // Sets of every size the loops tell apart: none, one, up to four,
    // up to eight, and more; with repeats.
    const std::string chars = texts.From(alphabet, texts.Uniform(0, 12));
    ASSERT_EQ(FirstOfChars(chars, text), PlainFirstOfChars(chars, text))
        << "chars \"" << chars << "\", text \"" << text << "\"";
  }
}

TEST(TextReference, ReplaceNoCase) {
  Texts texts(4);
  for (int round = 0; round < kRounds; ++round) {
    const std::string alphabet = Alphabet(round % 4);
    // Texts past the 16 KiB slices that the output is copied in, now and
    // then.
    const int length =
        round % 100 == 0 ? texts.Uniform(16000, 40000) : texts.Length();
    // Every multiple of 100 is also a multiple of 4, so the long texts are drawn from "aAbB",
    // where matches are dense.
    const std::string text = texts.From(alphabet, length);
    const std::string pattern = texts.PatternFor(text, alphabet);
    // May be empty, so deletion is covered, and may be longer or shorter than the pattern.
    const std::string replacement = texts.From("xyZ", texts.Uniform(0, 8));
    ASSERT_EQ(ReplaceNoCase(text, pattern, replacement),
              PlainReplaceNoCase(text, pattern, replacement))
        << "pattern \"" << pattern << "\", replacement \"" << replacement
        << "\", text \"" << text << "\"";
  }
}

TEST(TextReference, ReadForm) {
  // Forms made of the very pieces the reader looks for.
  const std::string pieces[] = {
      "<form", "</form", "<input", "<input",  "<input", "name=",
      "name=", "value=", "value=", "action=", ">",      ">",
      " ",     " ",      "\t",     "\"",      "'",      "a",
      "bc",    "1",      "<",      "=",       "\r\n",   "x y"};
  Texts texts(5);
  for (int round = 0; round < kRounds; ++round) {
    // Two pages in three open with a form. The others have one only if the pieces supply it, so
    // pages without a form occur as well.
    std::string page = round % 3 == 0 ? "" : "<form";
    const int count = texts.Uniform(0, round % 10 == 0 ? 400 : 40);
    for (int i = 0; i < count; ++i)
      page += pieces[texts.Uniform(0, std::size(pieces) - 1)];
    const bool trim = round % 2 == 0;
    // Both pairs start out alike, so an action or fields string that one reader keeps and the
    // other changes is seen as a difference.
    std::string action = "kept", fields = "old";
    std::string plainAction = "kept", plainFields = "old";
    ReadForm(page, action, fields, trim);
    PlainReadForm(page, plainAction, plainFields, trim);
    ASSERT_EQ(action, plainAction) << "page \"" << page << "\"";
    ASSERT_EQ(fields, plainFields) << "page \"" << page << "\"";
  }
}

// Expected results are written out here, because PlainReadForm cannot take one string as both page
// and fields.
TEST(TextReference, ReadFormIntoTheSameVariables) {
  const std::string page =
      "<form action=/go><input name=a value=1><input name=b></form>";
  std::string text = page, fields;
  ReadForm(text, text, fields, false);
  EXPECT_EQ(text, "/go");
  EXPECT_EQ(fields, "a=1\nb=\n");

  std::string action;
  text = page;
  // Now the fields share the page's variable, so they must not be cleared until the page has been
  // read.
  ReadForm(text, action, text, true);
  EXPECT_EQ(action, "/go");
  EXPECT_EQ(text, "a=1\nb=");
}

} // namespace
