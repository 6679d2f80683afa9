// Numbers in text from outside: servers, aria2, control files.
#ifndef PLGHOST_DECIMAL_H
#define PLGHOST_DECIMAL_H

#include <cstdint>
#include <optional>
#include <string>

// A decimal of at most 18 digits (so that it fits in 63 bits); nothing
// otherwise: no sign, no spaces, no empty text.
std::optional<int64_t> ParseDecimal(const std::string &text);

#endif
