#include "byte_range.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

// Decimal digits, saturating: a number past 64 bits is past any file's end.
std::optional<std::uint64_t> ReadNumber(std::string_view digits) {
  if (digits.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
  }
  return value;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

} // namespace

RangeRequest ParseRange(std::string_view header, std::uint64_t size) {
  const RangeRequest whole;
  const RangeRequest unsatisfiable{RangeRequest::kUnsatisfiable};
  header = Trim(header);
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit))
    return whole;
  const std::string_view range = Trim(header.substr(unit.size()));
  if (range.find(',') != std::string_view::npos)
    return whole;
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos)
    return whole;
  const auto first = ReadNumber(Trim(range.substr(0, dash)));
  const std::string_view lastText = Trim(range.substr(dash + 1));
  const auto last = ReadNumber(lastText);

  if (!first) {
    // A suffix: the last N bytes.
    if (!last)
      return whole;
    if (*last == 0 || size == 0)
      return unsatisfiable;
    return {RangeRequest::kPartial, size - std::min(*last, size), size - 1};
  }
  if (!lastText.empty() && (!last || *last < *first))
    return whole;
  if (*first >= size)
    return unsatisfiable;
  return {RangeRequest::kPartial, *first,
          last ? std::min(*last, size - 1) : size - 1};
}
