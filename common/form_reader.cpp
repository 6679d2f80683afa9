#include "form_reader.h"

#include <algorithm>
#include <string_view>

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
      hit_ = text.find(marker_, from);
      searched_ = true;
    }
    return hit_;
  }

private:
  std::string_view marker_;
  size_t hit_ = npos;
  bool searched_ = false;
};

// The value of the attribute whose marker stands at markerPos: up to the
// matching quote when it opens with one, otherwise up to a space or ">";
// empty when that end is missing.
std::string ReadValue(std::string_view w, size_t markerPos, size_t markerLen) {
  const size_t s = markerPos + markerLen;
  if (s < w.size() && (w[s] == '"' || w[s] == '\'')) {
    const size_t close = w.find(w[s], s + 1);
    return close == npos ? std::string()
                         : std::string(w.substr(s + 1, close - s - 1));
  }
  const int end = FirstOfChars(" >", w.substr(s));
  return end == 0 ? std::string() : std::string(w.substr(s, end - 1));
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
      value_ = ReadValue(w, pos, marker_.size());
      readPos_ = pos;
    }
    return value_;
  }

private:
  std::string_view marker_;
  ForwardSearch search_;
  size_t readPos_ = npos;
  std::string value_;
};

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

} // namespace

void ReadForm(std::string page, std::string &action, std::string &fields,
              bool trimFields) {
  fields.clear();
  const size_t formStart = page.find("<form");
  if (formStart == npos)
    return;
  std::string_view w(page);
  w.remove_prefix(formStart);
  const size_t formEnd = w.find("</form");
  if (formEnd != npos)
    w = w.substr(0, formEnd);

  const size_t actionPos = w.find("action=");
  action = actionPos == npos ? std::string()
                             : ReadValue(w, actionPos, sizeof "action=" - 1);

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

  if (trimFields) {
    size_t first = 0;
    while (first < fields.size() && IsBlank(fields[first]))
      ++first;
    size_t last = fields.size();
    while (last > first && IsBlank(fields[last - 1]))
      --last;
    fields = fields.substr(first, last - first);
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

  // One output buffer: the text's length when the output cannot outgrow
  // the input, otherwise twice that, grown by doubling.
  const bool grows = replacement.size() > n;
  size_t capacity = grows ? 2 * len : len;
  std::string out(capacity, '\0');
  size_t written = 0;
  auto put = [&](const char *bytes, size_t count) {
    std::copy(bytes, bytes + count, out.begin() + written);
    written += count;
  };

  size_t copied = 0; // text[copied, r) is waiting to be copied
  size_t r = 0;
  while (r + n <= len) {
    bool match = true;
    for (size_t k = 0; k < n; ++k) {
      const char c = text[r + k];
      if (c != pattern[k] && c != upper[k]) {
        match = false;
        break;
      }
    }
    if (!match) {
      ++r;
      continue;
    }
    const size_t pending = r - copied;
    if (grows) {
      // A copied byte that fills the buffer doubles it ...
      while (written + pending >= capacity)
        capacity *= 2;
      // ... and a replacement that would fill or overrun the room left
      // makes it twice the sum of the capacity and the replacement.
      if (written + pending + replacement.size() >= capacity) {
        capacity = 2 * (capacity + replacement.size());
      }
      out.resize(capacity);
    }
    put(text.data() + copied, pending);
    put(replacement.data(), replacement.size());
    r += n;
    copied = r;
  }
  const size_t tail = len - copied;
  if (grows && tail > 0) {
    while (written + tail >= capacity)
      capacity *= 2;
    out.resize(capacity);
  }
  put(text.data() + copied, tail);
  out.resize(written);
  return out;
}
