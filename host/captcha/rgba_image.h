// Decoded captcha pictures and the bounds every decoder keeps to.
#ifndef PLGHOST_RGBA_IMAGE_H
#define PLGHOST_RGBA_IMAGE_H

#include <cstdint>
#include <vector>

// A captcha is a small picture; past these it is no captcha, and decoding it
// could cost gigabytes (a few bytes of GIF can declare 65535x32767 pixels).
constexpr int64_t kMaxCaptchaBytes = 4 << 20;
constexpr int64_t kMaxCaptchaPixels = 16'000'000;
// What a decoder may hold besides the picture it gives: libpng's and
// libjpeg-turbo's allocations are counted against it (a progressive JPEG
// keeps all its coefficients, two bytes for each of up to three samples a
// pixel).
constexpr int64_t kMaxDecoderBytes = 64 << 20;

enum class ImageFormat { kGif, kPng, kJpeg };

struct ImageSize {
  int width = 0, height = 0;
  int64_t pixels() const { return int64_t{width} * height; }
};

// 8-bit RGBA, rows top to bottom, no padding: width * height * 4 bytes.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

#endif
