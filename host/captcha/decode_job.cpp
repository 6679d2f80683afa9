#include "captcha/image_decoders.h"

bool DecodeJob::Admit(ImageSize declared) {
  if (declared.width <= 0 || declared.height <= 0) {
    problem = "an image of no pixels";
    return false;
  }
  if (declared.pixels() > kMaxCaptchaPixels) {
    problem = TooManyPixels(declared);
    return false;
  }
  size = declared;
  return true;
}

bool DecodeJob::Broken(const char *format, const std::string &reason) {
  problem = std::string("a broken ") + format;
  if (!reason.empty())
    problem += " (" + reason + ")";
  return false;
}

std::string TooManyPixels(const ImageSize &size) {
  return "larger than " + std::to_string(kMaxCaptchaPixels / 1'000'000) +
         " megapixels (" + std::to_string(size.width) + "x" +
         std::to_string(size.height) + ")";
}
