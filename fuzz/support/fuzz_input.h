// A fuzz input read as fields: single bytes and 32-bit numbers from the
// front, then texts, each ended by a zero byte or by the end of the input.
// Texts that cross the host boundary hold no zero byte, and so neither do
// these. Reading past the end gives zeros and empty texts, so every input,
// however short, is a valid one.
#ifndef PLG_FUZZ_FUZZ_INPUT_H
#define PLG_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput {
public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  // Little-endian, so that a seed script can write one with printf.
  int32_t Int() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8)
      value |= static_cast<uint32_t>(Byte()) << shift;
    return static_cast<int32_t>(value);
  }

  std::string Text() {
    const size_t start = pos_;
    while (pos_ < size_ && data_[pos_] != 0)
      ++pos_;
    std::string text(reinterpret_cast<const char *>(data_ + start),
                     pos_ - start);
    if (pos_ < size_)
      ++pos_; // the zero byte that ended it
    return text;
  }

private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

#endif
