/*
 * Reads numbers strictly, where one stray character makes the whole text nothing, and writes sizes
 * and seconds for people. The two forms differ: FormatByteSize writes "32 MiB", ParseByteSize
 * reads "32M".
 */
#include "core/number_text.h"

#include <charconv>
#include <climits>
#include <cstdio>

std::optional<int64_t> ParseDecimal(const std::string &text) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

std::optional<int64_t> ParseByteSize(const std::string &text) {
  int64_t number = 0;
  const char *end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || rest == text.data() || number < 0)
    return std::nullopt;
  int shift = 0;
  if (rest != end) {
    if (rest + 1 != end)
      return std::nullopt;
    switch (*rest) {
    case 'k':
    case 'K':
      shift = 10;
      break;
    case 'm':
    case 'M':
      shift = 20;
      break;
    case 'g':
    case 'G':
      shift = 30;
      break;
    default:
      return std::nullopt;
    }
  }
  // Tested before the shift, which could overflow: with G the limit is INT64_MAX >> 30 =
  // 8589934591, so "8589934592G" gives nothing.
  if (number > (INT64_MAX >> shift))
    return std::nullopt;
  return number << shift;
}

std::string FormatByteSize(int64_t bytes) {
  static const char *const units[] = {"KiB", "MiB", "GiB"};
  int unit = -1;
  // 33554432 divides twice, to 32 with unit 1: "32 MiB". 1536 does not divide and stays "1536
  // bytes". Without the test for zero, 0 would come out as "0 GiB".
  while (unit < 2 && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  if (unit < 0)
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  return std::to_string(bytes) + " " + units[unit];
}

std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}
