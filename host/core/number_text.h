// Numbers in text: read from outside (servers, aria2, control files, the
// command line) and written for people.
#ifndef PLGHOST_NUMBER_TEXT_H
#define PLGHOST_NUMBER_TEXT_H

#include <cstdint>
#include <optional>
#include <string>

// A decimal of at most 18 digits (so that it fits in 63 bits); nothing
// otherwise: no sign, no spaces, no empty text.
std::optional<int64_t> ParseDecimal(const std::string &text);

// A size such as "32M": a whole number of bytes, or of KiB, MiB or GiB with
// the suffix k, M or G (either case). Nothing when it is not one, or is
// past what int64_t holds.
std::optional<int64_t> ParseByteSize(const std::string &text);
// bytes in the largest of KiB, MiB, GiB that counts it exactly ("32 MiB"),
// else in bytes.
std::string FormatByteSize(int64_t bytes);
// Seconds as given on the command line: "120 s", "0.5 s".
std::string FormatSeconds(double seconds);

#endif
