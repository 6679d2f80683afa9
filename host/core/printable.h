// Text from pages on the way to a terminal or a log: control bytes could
// move the cursor, retitle the window or rewrite what was printed before.
#ifndef PLGHOST_PRINTABLE_H
#define PLGHOST_PRINTABLE_H

#include <string>
#include <string_view>

// text with every control byte (below 0x20, and 0x7F) and every C1 control
// in UTF-8 (U+0080 to U+009F) written as "\xNN" per byte, and so is a 0xC2
// that ends the text, so that no two pieces printed one after the other
// make one; all else as it is.
std::string Printable(std::string_view text);

#endif
