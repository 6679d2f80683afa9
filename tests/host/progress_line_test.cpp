// The progress line in terminals of every width: it never reaches the last
// column (where the terminal would wrap it and every redraw scroll), and
// what it drops to fit goes in order of what matters least.
#include <gtest/gtest.h>

#include <string>

#include "download/progress.h"

namespace {

// Columns as a terminal may take them: a character past ASCII may be wide.
size_t MostColumns(const std::string &text) {
  size_t columns = 0;
  for (const unsigned char c : text)
    columns += c < 0x80 ? 1 : c >= 0xC0 ? 2 : 0;
  return columns;
}

bool WholeCharacters(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c >= 0x80 && c < 0xC0)
      return false;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= text.size() ||
          (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        return false;
    }
    i += length;
  }
  return true;
}

TEST(ProgressLine, FitsEveryWidthDroppingWhatMattersLeast) {
  constexpr int64_t kMiB = 1024 * 1024;
  const struct {
    std::string name;
    int width;
    std::vector<std::string> shown, dropped;
  } cases[] = {
      {"video.bin",
       120,
       {"video.bin  16% [#", ".] 8.0 MiB / 48.0 MiB  2.0 MiB/s  0:20  4 conn"},
       {}},
      // Too narrow for the bar, then for the connections, the time left,
      // the speed.
      {"video.bin",
       60,
       {"video.bin  16% 8.0 MiB / 48.0 MiB  2.0 MiB/s  0:20  4 conn"},
       {"["}},
      {"video.bin",
       50,
       {"video.bin  16% 8.0 MiB / 48.0 MiB  2.0 MiB/s"},
       {"conn", "0:20"}},
      {"video.bin", 40, {"video.bin  16% 8.0 MiB / 48.0 MiB"}, {"/s"}},
      // Then the name is cut.
      {"video.bin", 30, {"vide~  16% 8.0 MiB / 48.0 MiB"}, {"video"}},
      {"video.bin", 8, {}, {}},
      {"a-very-long-file-name-of-a-release-2027.tar.gz",
       100,
       {"a-very-long-file-name-of-a-relea~  16% ["},
       {"2027"}},
      // Cut between characters, never inside one.
      {"Éléphant été ünïcödé название.mkv", 40, {"~  16%"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name + " at " + std::to_string(c.width));
    const std::string line =
        ProgressLine(c.name, 8 * kMiB, 48 * kMiB, 2.0 * kMiB, 4, c.width);
    EXPECT_LE(MostColumns(line), static_cast<size_t>(c.width - 1)) << line;
    EXPECT_TRUE(WholeCharacters(line)) << line;
    for (const std::string &part : c.shown)
      EXPECT_NE(line.find(part), std::string::npos) << line;
    for (const std::string &part : c.dropped)
      EXPECT_EQ(line.find(part), std::string::npos) << line;
  }
}

TEST(ProgressLine, WithoutASizeItShowsWhatCame) {
  const std::string line = ProgressLine("stream", 3 * 1024, 0, 1024, 0, 80);
  EXPECT_EQ(line, "stream   0% 3.0 KiB  1.0 KiB/s");
}

} // namespace
