#include "pages.h"

#include <cstdint>
#include <iterator>

namespace bench {
namespace {

// Pieces of a file host's page. Besides being markers-free (see pages.h),
// they hold many of the bytes that the markers start with ('<', '/', 'h',
// 'f', 'd', '"'), so that searches meet false starts as on real pages.
const char *const kPieces[] = {
    "<div class=\"row\">",
    "</div>",
    "<tr><td class=\"name\">",
    "</td><td>",
    "</td></tr>",
    "\r\n",
    "\r\n",
    " ",
    " ",
    " ",
    "<a href=\"/files/",
    "<a href=\"http://www.example.org/users/",
    "\">",
    "</a>",
    "<img src=\"/static/icons/",
    ".png\" alt=\"\">",
    "<span class=\"size\">",
    " KB</span>",
    "<p>",
    "</p>",
    "<br>",
    "<li>",
    "</li>",
    "<b>",
    "</b>",
    "<h2>",
    "</h2>",
    "<table width=\"100%\" cellpadding=\"2\">",
    "</table>",
    "<ul class=\"menu\">",
    "</ul>",
    "<script type=\"text/javascript\">var t = ",
    ";</script>",
    "<meta name=\"keywords\" content=\"",
    "&nbsp;",
    "&copy;",
    "download",
    "downloads",
    "free",
    "files",
    "share",
    "music",
    "video",
    "upload",
    "the",
    "and",
    "of",
    "for",
    "your",
    "fast",
    "premium",
    "account",
    "hosting",
    "Terms",
    "Contact us",
    "Privacy",
    "size",
    "name",
    "report.pdf",
    "holiday.avi",
    "\xF1\xEA\xE0\xF7\xE0\xF2\xFC",                  // skachat'
    "\xF4\xE0\xE9\xEB",                              // fajl
    "\xE1\xE5\xF1\xEF\xEB\xE0\xF2\xED\xEE",          // besplatno
    "\xD0\xE0\xE7\xEC\xE5\xF0",                      // Razmer
    "\xEC\xF3\xE7\xFB\xEA\xE0",                      // muzyka
    "\xE2\xE8\xE4\xE5\xEE",                          // video
    "\xD1\xEA\xE0\xF7\xE0\xF2\xFC \xF4\xE0\xE9\xEB", // Skachat' fajl
};

// xorshift64: fast, and the same sequence everywhere.
struct Random {
  uint64_t state;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

} // namespace

std::string HtmlFiller(size_t size, unsigned seed) {
  std::string out;
  out.reserve(size + 64);
  Random random{0x9E3779B97F4A7C15ULL * (seed + 1)};
  while (out.size() < size) {
    const uint64_t r = random.Next();
    out += kPieces[r % std::size(kPieces)];
    if ((r >> 32) % 4 == 0)
      out += std::to_string((r >> 40) % 100000);
  }
  out.resize(size);
  return out;
}

std::string Base64Run(size_t size, unsigned seed) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(size, '\0');
  Random random{0x9E3779B97F4A7C15ULL * (seed + 1)};
  for (char &c : out)
    c = kAlphabet[random.Next() % 64];
  return out;
}

std::string SizeLabel(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
    return std::to_string(bytes >> 20) + "MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0)
    return std::to_string(bytes >> 10) + "KiB";
  return std::to_string(bytes) + "B";
}

} // namespace bench
