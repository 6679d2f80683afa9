#include "form_reader.h"

#include <algorithm>
#include <string_view>

#include "text_search.h"
#include "text_utils.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// The first occurrence of a marker at or after a start that only moves
// forward. A hit at or after the new start is still the first one, and a
// miss stays a miss, so each marker is searched over the form text once in
// all: reading stays linear in the page however many inputs it has.
class ForwardSearch {
public:
  explicit ForwardSearch(std::string_view marker) : marker_(marker) {}

  size_t Find(std::string_view text, size_t from) {
    if (!searched_ || (hit_ != npos && hit_ < from)) {
      hit_ = textsearch::FindExact(text, marker_, from);
      searched_ = true;
    }
    return hit_;
  }

private:
  std::string_view marker_;
  size_t hit_ = npos;
  bool searched_ = false;
};

// Where a bare value ends: the first space or ">" at or after its start.
// The answer for an earlier start still holds for a later one up to that
// byte, and "none" holds for every later one, so a reader whose values
// come in page order scans each byte once, even where no such byte
// follows for a long way.
class BareEnd {
public:
  size_t Find(std::string_view w, size_t start) {
    if (!searched_ || start < from_ || (end_ != npos && end_ < start)) {
      end_ = textsearch::FindFirstOf(w, " >", start);
      from_ = start;
      searched_ = true;
    }
    return end_;
  }

private:
  size_t from_ = 0;
  size_t end_ = npos;
  bool searched_ = false;
};

// The value of the attribute whose marker stands at markerPos: up to the
// matching quote when it opens with one, otherwise up to a space or ">";
// empty when that end is missing.
std::string ReadValue(std::string_view w, size_t markerPos, size_t markerLen,
                      BareEnd &bareEnd) {
  const size_t s = markerPos + markerLen;
  if (s < w.size() && (w[s] == '"' || w[s] == '\'')) {
    const size_t close = w.find(w[s], s + 1);
    return close == npos ? std::string()
                         : std::string(w.substr(s + 1, close - s - 1));
  }
  const size_t end = bareEnd.Find(w, s);
  return end == npos ? std::string() : std::string(w.substr(s, end - s));
}

// An attribute read at one marker position: while the marker's position
// stays, so does its value, since the text is only ever cut before it.
class AttributeReader {
public:
  explicit AttributeReader(std::string_view marker)
      : marker_(marker), search_(marker) {}

  size_t Find(std::string_view w, size_t from) { return search_.Find(w, from); }

  const std::string &ReadAt(std::string_view w, size_t pos) {
    if (pos != readPos_) {
      value_ = ReadValue(w, pos, marker_.size(), bareEnd_);
      readPos_ = pos;
    }
    return value_;
  }

private:
  std::string_view marker_;
  ForwardSearch search_;
  BareEnd bareEnd_;
  size_t readPos_ = npos;
  std::string value_;
};

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

} // namespace

void ReadForm(const std::string &page, std::string &action, std::string &fields,
              bool trimFields) {
  if (&page == &fields) {
    // Clearing fields would erase the page.
    const std::string copy(page);
    return ReadForm(copy, action, fields, trimFields);
  }
  fields.clear();
  const size_t formStart = textsearch::FindExact(page, "<form", 0);
  if (formStart == npos)
    return;
  std::string_view w(page);
  w.remove_prefix(formStart);
  const size_t formEnd = textsearch::FindExact(w, "</form", 0);
  if (formEnd != npos)
    w = w.substr(0, formEnd);

  // Stored into action only at the end: page may be action itself.
  const size_t actionPos = textsearch::FindExact(w, "action=", 0);
  BareEnd actionEnd;
  std::string actionValue =
      actionPos == npos
          ? std::string()
          : ReadValue(w, actionPos, sizeof "action=" - 1, actionEnd);

  // cut: where the form text now starts, just after the latest "<input".
  ForwardSearch input("<input");
  ForwardSearch tagEnd(">");
  AttributeReader name("name=");
  AttributeReader value("value=");
  size_t cut = 0;
  for (;;) {
    const size_t at = input.Find(w, cut);
    if (at == npos)
      break;
    cut = at + sizeof "<input" - 1;

    // The form text now starts at cut and still ends where w ends, so
    // positions in w name the same bytes as in the cut text.
    const size_t namePos = name.Find(w, cut);
    if (namePos == npos)
      continue;
    const size_t valuePos = value.Find(w, cut);
    const size_t gt = tagEnd.Find(w, cut);
    const bool valueInTag = valuePos != npos && gt != npos && valuePos < gt;
    const std::string &fieldName = name.ReadAt(w, namePos);
    if (fieldName.empty())
      continue;
    fields += fieldName;
    fields += '=';
    if (valueInTag)
      fields += value.ReadAt(w, valuePos);
    fields += '\n';
  }
  action = std::move(actionValue);

  if (trimFields) {
    size_t first = 0;
    while (first < fields.size() && IsBlank(fields[first]))
      ++first;
    size_t last = fields.size();
    while (last > first && IsBlank(fields[last - 1]))
      --last;
    fields.erase(last);
    fields.erase(0, first);
  }
}

std::string ReplaceNoCase(const std::string &text, const std::string &pattern,
                          const std::string &replacement) {
  const size_t n = pattern.size();
  const size_t len = text.size();
  if (n == 0)
    return text;
  std::string upper(pattern);
  for (char &c : upper)
    c = UpperCase(c);

  // Room for the whole text up front, and a quarter more when each match
  // grows it: room never touched costs nothing, and further growth
  // doubles.
  std::string out;
  out.reserve(replacement.size() > n ? len + len / 4 : len);
  // The text goes out a slice at a time, right after the slice was
  // searched and while it is still in the cache.
  constexpr size_t kSlice = 16 * 1024;
  textsearch::EitherCaseSearch search(text, pattern, upper);
  size_t copied = 0; // text[copied, r) is waiting to be copied
  size_t r = 0;      // the next possible start of a match
  while (n <= len && r <= len - n) {
    const size_t limit = std::min(r + kSlice, len - n + 1);
    const size_t at = search.Find(r, limit);
    if (at == textsearch::npos) {
      out.append(text, copied, limit - copied);
      copied = r = limit;
      continue;
    }
    out.append(text, copied, at - copied);
    out += replacement;
    r = at + n;
    copied = r;
  }
  out.append(text, copied);
  return out;
}
