// The decoders behind DecodeImage, one a format. Each reads the size
// first and asks Admit before it allocates for pixels, so that one place
// holds the bounds.
#ifndef PLGHOST_IMAGE_DECODERS_H
#define PLGHOST_IMAGE_DECODERS_H

#include <string>
#include <string_view>

#include "captcha/rgba_image.h"

struct DecodeJob {
  bool sizeOnly = false; // stop once the size is known and admitted
  ImageSize size;
  RgbaImage image;     // size.width x size.height, unless sizeOnly
  std::string problem; // after "is", when the decoder gives up

  // Whether a picture of size may be decoded; sets size, or problem.
  bool Admit(ImageSize declared);
  // Gives up with "a broken FORMAT (reason)".
  bool Broken(const char *format, const std::string &reason);
};

// Why an image of size past kMaxCaptchaPixels is not decoded, after "is".
std::string TooManyPixels(const ImageSize &size);

// Each fills job as DecodeImage describes, or sets job.problem and gives
// false. bytes start with the format's signature.
bool DecodeGif(std::string_view bytes, DecodeJob &job);
bool DecodePng(std::string_view bytes, DecodeJob &job);
bool DecodeJpeg(std::string_view bytes, DecodeJob &job);

#endif
