// ReadForm against a plain reading that cuts the form text after each
// "<input" and searches every marker again from the cut, as the form
// reader once did; and the field list's shape.
#include "form_reader.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

namespace {

constexpr size_t npos = std::string::npos;

bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The attribute value that starts at s, right after its marker.
std::string ValueAt(const std::string &w, size_t s) {
  if (s < w.size() && (w[s] == '"' || w[s] == '\'')) {
    const size_t close = w.find(w[s], s + 1);
    return close == npos ? "" : w.substr(s + 1, close - s - 1);
  }
  for (size_t k = s; k < w.size(); ++k) {
    if (w[k] == ' ' || w[k] == '>')
      return w.substr(s, k - s);
  }
  return "";
}

// Whether a form was there to read.
bool PlainReadForm(const std::string &page, std::string &action,
                   std::string &fields, bool trim) {
  fields.clear();
  const size_t form = page.find("<form");
  if (form == npos)
    return false;
  std::string w = page.substr(form);
  const size_t end = w.find("</form");
  if (end != npos)
    w.resize(end);
  const size_t at = w.find("action=");
  action = at == npos ? "" : ValueAt(w, at + 7);
  for (size_t input; (input = w.find("<input")) != npos;) {
    w.erase(0, input + 6);
    const size_t name = w.find("name=");
    if (name == npos)
      continue;
    const std::string fieldName = ValueAt(w, name + 5);
    if (fieldName.empty())
      continue;
    const size_t value = w.find("value=");
    const size_t gt = w.find('>');
    fields += fieldName + "=";
    if (value != npos && gt != npos && value < gt)
      fields += ValueAt(w, value + 6);
    fields += "\n";
  }
  if (trim) {
    while (!fields.empty() && Blank(fields.back()))
      fields.pop_back();
    size_t first = 0;
    while (first < fields.size() && Blank(fields[first]))
      ++first;
    fields.erase(0, first);
  }
  return true;
}

} // namespace

// Input: trim (byte, lowest bit), page.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const bool trim = in.Byte() & 1;
  const std::string page = in.Text();

  const std::string before = "action before the call";
  std::string action = before;
  std::string fields = "fields before the call\n";
  ReadForm(page, action, fields, trim);

  std::string wantAction = before;
  std::string wantFields;
  const bool hasForm = PlainReadForm(page, wantAction, wantFields, trim);
  FUZZ_REQUIRE(action == wantAction && fields == wantFields,
               "ReadForm(" << Quoted(page) << ", trim " << trim
                           << ") gave action " << Quoted(action) << " fields "
                           << Quoted(fields) << ", want action "
                           << Quoted(wantAction) << " fields "
                           << Quoted(wantFields));

  // The page may be the very variable that receives the action.
  std::string shared = page;
  std::string sharedFields;
  ReadForm(shared, shared, sharedFields, trim);
  FUZZ_REQUIRE(shared == (hasForm ? action : page) && sharedFields == fields,
               "with the page as the action variable: action "
                   << Quoted(shared) << " fields " << Quoted(sharedFields));

  // Lines are name=value; a name or value may hold any byte but the zero,
  // so the shape is only certain for a page without line feeds.
  if (!trim) {
    FUZZ_REQUIRE(fields.empty() || fields.back() == '\n',
                 "untrimmed fields " << Quoted(fields) << " lack a final LF");
  } else if (!fields.empty()) {
    FUZZ_REQUIRE(!Blank(fields.front()) && !Blank(fields.back()),
                 "trimmed fields " << Quoted(fields)
                                   << " keep a blank at an end");
  }
  if (page.find('\n') == npos) {
    size_t start = 0;
    while (start < fields.size()) {
      size_t end = fields.find('\n', start);
      if (end == npos)
        end = fields.size();
      FUZZ_REQUIRE(fields.find('=', start) < end,
                   "line " << Quoted(fields.substr(start, end - start))
                           << " of " << Quoted(fields) << " has no \"=\"");
      start = end + 1;
    }
  }
  return 0;
}
