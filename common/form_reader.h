// Reading a page's first form by marker search, and putting a typed code
// behind a field name. Markers are exact, case-sensitive bytes, found at
// their first occurrence, also inside a longer word.
#ifndef PLG_COMMON_FORM_READER_H
#define PLG_COMMON_FORM_READER_H

#include <string>

// Reads the first form of page: its "action=" value into action and its
// inputs into fields, one "name=value" line each, ended by LF, in page
// order; inputs whose name comes out empty give no line. A page without
// "<form" leaves action as it was and fields empty. With trimFields, bytes
// of 0x20 or less go from both ends of the finished list. page may be the
// same variable as action or as fields. Time grows linearly with the page.
void ReadForm(const std::string &page, std::string &action, std::string &fields,
              bool trimFields);

// text with every non-overlapping occurrence of pattern replaced, left to
// right. A small letter of the pattern matches either case, any other byte
// only itself. An empty pattern replaces nothing.
std::string ReplaceNoCase(const std::string &text, const std::string &pattern,
                          const std::string &replacement);

#endif
