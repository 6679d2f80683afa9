// The text searches of common/ against the C and C++ library routines that
// do the same job, on pages from 16 KiB to 64 MiB, and ReadForm on forms of
// a thousand to a million inputs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "form_reader.h"
#include "pages.h"
#include "ratio_report.h"
#include "text_search.h"
#include "text_utils.h"

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
// From within the first-level cache to well beyond the last-level one.
const size_t kSizes[] = {16 * kKiB, 256 * kKiB, 1 * kMiB, 8 * kMiB, 64 * kMiB};
// Where a pattern "near the end" starts, counted back from the end.
constexpr size_t kTailRoom = 256;

void Fail(const std::string &what) {
  std::fprintf(stderr, "text_bench: %s\n", what.c_str());
  std::exit(1);
}

// Pages are made once, on first use, and kept: making one is not timed.
const std::string &Filler(size_t size) {
  static std::map<size_t, std::string> pages;
  std::string &page = pages[size];
  if (page.empty()) {
    page = bench::HtmlFiller(size);
    for (const char *marker : {"<form", "File size:"}) {
      if (page.find(marker) != std::string::npos)
        Fail(std::string("the filler holds ") + marker);
    }
  }
  return page;
}

// The filler with pattern written over it at 0-based offset at.
const std::string &PageWith(size_t size, const std::string &pattern,
                            size_t at) {
  static std::map<std::string, std::string> pages;
  const std::string key =
      std::to_string(size) + "|" + pattern + "|" + std::to_string(at);
  std::string &page = pages[key];
  if (page.empty()) {
    page = Filler(size);
    page.replace(at, pattern.size(), pattern);
  }
  return page;
}

void Throughput(benchmark::State &state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes));
}

using Search = std::function<int(std::string_view, std::string_view)>;

// Times search over text, after checking that it finds what it should.
void TimeSearch(benchmark::State &state, const Search &search,
                const std::string &pattern, const std::string &text,
                int expected) {
  const int got = search(pattern, text);
  if (got != expected) {
    state.SkipWithError(("found at " + std::to_string(got) + ", not at " +
                         std::to_string(expected))
                            .c_str());
    return;
  }
  for (auto _ : state) {
    int found = search(pattern, text);
    benchmark::DoNotOptimize(found);
  }
  Throughput(state, text.size());
}

std::string Name(const std::string &what, const std::string &variant,
                 size_t size) {
  return what + "/" + variant + "/" + bench::SizeLabel(size);
}

void Register(const std::string &name,
              std::function<void(benchmark::State &)> body) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(body))
      ->Unit(benchmark::kMicrosecond);
}

struct Pattern {
  const char *label;
  std::string text;
};
// The markers that the resolvers search most: "<form" starts with the
// commonest byte of markup, "File size:" with a rare one.
const Pattern kPatterns[] = {{"form", "<form"}, {"filesize", "File size:"}};

void RegisterPosFrom() {
  const Search posFrom = [](std::string_view p, std::string_view t) {
    return PosFrom(p, t, 1);
  };
  const Search libMemmem = [](std::string_view p, std::string_view t) {
    const void *hit = memmem(t.data(), t.size(), p.data(), p.size());
    return hit ? static_cast<int>(static_cast<const char *>(hit) - t.data()) + 1
               : 0;
  };
  const Search find = [](std::string_view p, std::string_view t) {
    const size_t hit = t.find(p);
    return hit == std::string_view::npos ? 0 : static_cast<int>(hit) + 1;
  };
  for (const Pattern &p : kPatterns) {
    for (const bool present : {true, false}) {
      const std::string variant =
          std::string(p.label) + (present ? "_near_end" : "_absent");
      for (const size_t size : kSizes) {
        const size_t at = size - kTailRoom;
        const int expected = present ? static_cast<int>(at) + 1 : 0;
        auto text = [=]() -> const std::string & {
          return present ? PageWith(size, p.text, at) : Filler(size);
        };
        for (const auto &[what, search] :
             {std::pair{"PosFrom", posFrom}, std::pair{"memmem", libMemmem},
              std::pair{"find", find}}) {
          Register(Name(what, variant, size), [=](benchmark::State &state) {
            TimeSearch(state, search, p.text, text(), expected);
          });
        }
        bench::Compare(Name("PosFrom", variant, size),
                       Name("memmem", variant, size), 0.8);
        bench::Compare(Name("PosFrom", variant, size),
                       Name("find", variant, size));
      }
    }
  }
}

// The reference for BackPos: the same backward walk with exact bytes.
int BackLoop(std::string_view pattern, std::string_view text, int position) {
  const long long n = static_cast<long long>(pattern.size());
  const long long highest =
      std::min<long long>(position, static_cast<long long>(text.size())) - n;
  for (long long p = highest; p >= 1; --p) {
    if (text[p - 1] == pattern[0] &&
        std::memcmp(text.data() + p, pattern.data() + 1, n - 1) == 0) {
      return static_cast<int>(p);
    }
  }
  return -1;
}

void RegisterBackPos() {
  // Each search starts at the page's end, as the resolvers' do from a
  // marker, and walks back over the whole page.
  const Search backPos = [](std::string_view p, std::string_view t) {
    return BackPos(p, t, static_cast<int>(t.size()));
  };
  const Search backLoop = [](std::string_view p, std::string_view t) {
    return BackLoop(p, t, static_cast<int>(t.size()));
  };
  const Search rfind = [](std::string_view p, std::string_view t) {
    const size_t hit = t.rfind(p, t.size() - p.size() - 1);
    return hit == std::string_view::npos ? -1 : static_cast<int>(hit) + 1;
  };
  for (const Pattern &p : kPatterns) {
    for (const bool present : {true, false}) {
      const std::string variant =
          std::string(p.label) + (present ? "_near_start" : "_absent");
      for (const size_t size : kSizes) {
        const size_t at = kTailRoom;
        const int expected = present ? static_cast<int>(at) + 1 : -1;
        auto text = [=]() -> const std::string & {
          return present ? PageWith(size, p.text, at) : Filler(size);
        };
        for (const auto &[what, search] :
             {std::pair{"BackPos", backPos}, std::pair{"back_loop", backLoop},
              std::pair{"rfind", rfind}}) {
          Register(Name(what, variant, size), [=](benchmark::State &state) {
            TimeSearch(state, search, p.text, text(), expected);
          });
        }
        bench::Compare(Name("BackPos", variant, size),
                       Name("back_loop", variant, size));
        bench::Compare(Name("BackPos", variant, size),
                       Name("rfind", variant, size));
      }
    }
  }
}

void RegisterFirstOfChars() {
  // A long run without any of the bytes, as in an encoded value; the first
  // one sits near the end.
  static std::map<size_t, std::string> runs;
  const auto run = [](size_t size) -> const std::string & {
    std::string &text = runs[size];
    if (text.empty()) {
      text = bench::Base64Run(size);
      text[size - kTailRoom] = '>';
    }
    return text;
  };
  const Search firstOf = [](std::string_view chars, std::string_view t) {
    return FirstOfChars(chars, t);
  };
  // strcspn needs the terminating zero, which std::string keeps.
  const Search libStrcspn = [](std::string_view chars, std::string_view t) {
    const size_t n = std::strcspn(t.data(), std::string(chars).c_str());
    return n == t.size() ? 0 : static_cast<int>(n) + 1;
  };
  const Pattern sets[] = {{"2chars", " >"}, {"8chars", " \t\r\n<>\"'"}};
  for (const Pattern &set : sets) {
    for (const size_t size : kSizes) {
      const int expected = static_cast<int>(size - kTailRoom) + 1;
      for (const auto &[what, search] : {std::pair{"FirstOfChars", firstOf},
                                         std::pair{"strcspn", libStrcspn}}) {
        Register(Name(what, set.label, size), [=](benchmark::State &state) {
          TimeSearch(state, search, set.text, run(size), expected);
        });
      }
      bench::Compare(Name("FirstOfChars", set.label, size),
                     Name("strcspn", set.label, size), 0.8);
    }
  }
}

void RegisterReplaceNoCase() {
  // Tessivo's field, whose "_" memchr can leap to, and Kalvora's, whose
  // only byte that matches just itself is the common "=".
  const Pattern fields[] = {{"confirmed", "confirmed_number="},
                            {"imagestring", "imagestring="}};
  // One field near the end, or one in capitals every 4 KiB.
  static std::map<std::string, std::string> texts;
  const auto text = [](const std::string &pattern, bool many,
                       size_t size) -> const std::string & {
    std::string &t = texts[pattern + (many ? "+" : "-") + std::to_string(size)];
    if (t.empty()) {
      t = Filler(size);
      if (many) {
        std::string capitals = pattern;
        for (char &c : capitals)
          c = UpperCase(c);
        for (size_t at = 0; at + 4 * kKiB <= size; at += 4 * kKiB)
          t.replace(at, capitals.size(), capitals);
      } else {
        t.replace(size - kTailRoom, pattern.size(), pattern);
      }
    }
    return t;
  };
  for (const Pattern &field : fields) {
    const std::string pattern = field.text;
    const std::string replacement = pattern + "k7m";
    for (const bool many : {false, true}) {
      const std::string variant =
          std::string(field.label) + (many ? "_every_4KiB" : "_near_end");
      for (const size_t size : kSizes) {
        Register(
            Name("ReplaceNoCase", variant, size), [=](benchmark::State &state) {
              const std::string &t = text(pattern, many, size);
              const size_t matches = many ? size / (4 * kKiB) : 1;
              const std::string once = ReplaceNoCase(t, pattern, replacement);
              if (once.size() != t.size() + 3 * matches) {
                state.SkipWithError("wrong number of replacements");
                return;
              }
              for (auto _ : state) {
                std::string out = ReplaceNoCase(t, pattern, replacement);
                benchmark::DoNotOptimize(out.data());
              }
              Throughput(state, t.size());
            });
        Register(Name("copy", variant, size), [=](benchmark::State &state) {
          const std::string &t = text(pattern, many, size);
          for (auto _ : state) {
            std::string out(t);
            benchmark::DoNotOptimize(out.data());
          }
          Throughput(state, t.size());
        });
        // The same search without the output: what is left of the time
        // once copying is taken away.
        Register(
            Name("search_only", variant, size), [=](benchmark::State &state) {
              const std::string &t = text(pattern, many, size);
              std::string upper = pattern;
              for (char &c : upper)
                c = UpperCase(c);
              for (auto _ : state) {
                textsearch::EitherCaseSearch search(t, pattern, upper);
                size_t found = 0;
                for (size_t r = 0, at;
                     r + pattern.size() <= t.size() &&
                     (at = search.Find(r, t.size() - pattern.size() + 1)) !=
                         textsearch::npos;
                     r = at + pattern.size())
                  ++found;
                benchmark::DoNotOptimize(found);
              }
              Throughput(state, t.size());
            });
        bench::Compare(Name("ReplaceNoCase", variant, size),
                       Name("copy", variant, size), 0.5);
        bench::Compare(Name("ReplaceNoCase", variant, size),
                       Name("search_only", variant, size));
      }
    }
  }
}

// A form of count inputs of four kinds: quoted, bare, without a value, and
// nameless (which takes the next input's name).
std::string FormOf(int count) {
  std::string page = "<html><body>\r\n<form method=\"post\" "
                     "action=\"/download/abc123\">\r\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
    case 0:
      page += "<input type=\"hidden\" name=\"f" + n + "\" value=\"v" + n +
              "\">\r\n";
      break;
    case 1:
      page += "<input type=text name=q" + n + " value=" + n + " size=20>\r\n";
      break;
    case 2:
      page += "<label for=\"c" + n + "\">Option " + n +
              "</label> <input type=\"checkbox\" name=\"c" + n + "\">\r\n";
      break;
    default:
      page += "<input type=\"submit\" value=\"Go " + n + "\"><br>\r\n";
    }
  }
  return page + "</form>\r\n</body></html>\r\n";
}

// A form whose inputs' bare names never end: no space or ">" follows
// them, so each name reaches to the form's end and none gives a line.
std::string UnendedNames(int count) {
  std::string page = "<form action=/go>";
  for (int i = 0; i < count; ++i)
    page += "<input\tname=f" + std::to_string(i);
  return page;
}

void RegisterReadForm() {
  const int counts[] = {1000, 10000, 100000, 1000000};
  const struct {
    const char *label;
    std::string (*make)(int);
    int lines; // lines of fields: count + lines, or none for 0
  } kinds[] = {{"inputs", FormOf, -1}, {"unended_names", UnendedNames, 0}};
  for (const auto &kind : kinds) {
    const auto name = [&kind](int count) {
      return "ReadForm/" + std::to_string(count) + "_" + kind.label;
    };
    for (const int count : counts) {
      const auto make = kind.make;
      const int lines = kind.lines == 0 ? 0 : count + kind.lines;
      // FormOf's last input is nameless and gives no line.
      Register(name(count), [make, count, lines](benchmark::State &state) {
        const std::string page = make(count);
        std::string action, fields;
        ReadForm(page, action, fields, true);
        const auto got =
            fields.empty() ? 0
                           : std::count(fields.begin(), fields.end(), '\n') + 1;
        if (action.empty() || got != lines) {
          state.SkipWithError("the form read wrongly");
          return;
        }
        for (auto _ : state) {
          ReadForm(page, action, fields, true);
          benchmark::DoNotOptimize(fields.data());
        }
        Throughput(state, page.size());
      });
      // Time per byte may grow by 1.5 at most: throughput keeps 1/1.5.
      if (count != counts[0])
        bench::Compare(name(count), name(counts[0]), 1 / 1.5);
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  RegisterPosFrom();
  RegisterBackPos();
  RegisterFirstOfChars();
  RegisterReplaceNoCase();
  RegisterReadForm();
  return bench::RunAndCompare(argc, argv);
}
