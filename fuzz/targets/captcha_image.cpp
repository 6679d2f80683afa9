// Captcha decoding on any bytes: what is decoded keeps the bounds, the size
// read from the header is the size decoded, the grey picture matches it,
// and no decode ever holds more memory than the picture it may give plus
// the decoders' budget. The memory is watched with the sanitizer's
// allocation hooks, so a decoder that believes a header's claim is caught
// even when the machine could afford it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "captcha/captcha_image.h"
#include "captcha/captcha_input.h"
#include "fuzz_check.h"

extern "C" {
// The sanitizers' allocator interface (gcc ships no header for it).
int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, size_t),
    void (*free_hook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *pointer);
}

namespace {

bool watching = false;
int64_t live = 0, peak = 0;

void OnMalloc(const volatile void *, size_t size) {
  if (!watching)
    return;
  live += static_cast<int64_t>(size);
  peak = live > peak ? live : peak;
}

void OnFree(const volatile void *pointer) {
  if (watching && pointer != nullptr)
    live -= static_cast<int64_t>(__sanitizer_get_allocated_size(pointer));
}

// The most one decode may hold at once: its RGBA picture, the decoders'
// budget, and a little for the structures around them.
constexpr int64_t kMostHeld =
    4 * kMaxCaptchaPixels + kMaxDecoderBytes + (1 << 20);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool hooked =
      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  FUZZ_REQUIRE(hooked, "no allocation hooks");
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);

  std::string sizeProblem;
  const std::optional<ImageSize> declared = ReadImageSize(bytes, sizeProblem);
  FUZZ_REQUIRE(declared.has_value() == sizeProblem.empty(),
               "problem " << Quoted(sizeProblem));

  live = peak = 0;
  watching = true;
  std::string problem;
  std::optional<RgbaImage> image = DecodeImage(bytes, problem);
  watching = false;
  FUZZ_REQUIRE(peak <= kMostHeld, "held " << peak << " bytes at once");
  FUZZ_REQUIRE(image.has_value() == problem.empty(),
               "problem " << Quoted(problem));

  const bool known = SniffImageFormat(bytes).has_value();
  FUZZ_REQUIRE(known || (!image && !declared), "an unknown format was read");
  if (!image)
    return 0;
  FUZZ_REQUIRE(image->width > 0 && image->height > 0 &&
                   int64_t{image->width} * image->height <= kMaxCaptchaPixels,
               image->width << "x" << image->height);
  FUZZ_REQUIRE(image->pixels.size() == size_t(image->width) * image->height * 4,
               image->pixels.size()
                   << " bytes for " << image->width << "x" << image->height);
  FUZZ_REQUIRE(declared && declared->width == image->width &&
                   declared->height == image->height,
               "declared " << (declared ? declared->width : -1) << "x"
                           << (declared ? declared->height : -1) << ", decoded "
                           << image->width << "x" << image->height);

  std::string greyError;
  const std::optional<GreyImage> grey = DecodeGrey(bytes, greyError);
  FUZZ_REQUIRE(grey && grey->width == image->width &&
                   grey->height == image->height &&
                   grey->pixels.size() == size_t(grey->width) * grey->height,
               "grey " << Quoted(greyError));
  return 0;
}
