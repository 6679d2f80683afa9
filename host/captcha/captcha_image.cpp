#include "captcha/captcha_image.h"

#include <filesystem>
#include <fstream>

#include "captcha/image_decoders.h"

namespace {

bool StartsWith(std::string_view bytes, std::string_view signature) {
  return bytes.substr(0, signature.size()) == signature;
}

std::string MiB(int64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Runs the decoder of the format bytes announce.
bool Decode(std::string_view bytes, DecodeJob &job) {
  if (bytes.size() > static_cast<size_t>(kMaxCaptchaBytes)) {
    job.problem = "larger than " + MiB(kMaxCaptchaBytes);
    return false;
  }
  const std::optional<ImageFormat> format = SniffImageFormat(bytes);
  if (!format) {
    job.problem = "not an image (not GIF, PNG or JPEG)";
    return false;
  }
  switch (*format) {
  case ImageFormat::kGif:
    return DecodeGif(bytes, job);
  case ImageFormat::kPng:
    return DecodePng(bytes, job);
  case ImageFormat::kJpeg:
    return DecodeJpeg(bytes, job);
  }
  return false;
}

} // namespace

std::optional<ImageFormat> SniffImageFormat(std::string_view bytes) {
  if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a"))
    return ImageFormat::kGif;
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n"))
    return ImageFormat::kPng;
  if (StartsWith(bytes, "\xff\xd8\xff"))
    return ImageFormat::kJpeg;
  return std::nullopt;
}

std::optional<ImageSize> ReadImageSize(std::string_view bytes,
                                       std::string &problem) {
  DecodeJob job;
  job.sizeOnly = true;
  if (!Decode(bytes, job)) {
    problem = job.problem;
    return std::nullopt;
  }
  return job.size;
}

std::optional<RgbaImage> DecodeImage(std::string_view bytes,
                                     std::string &problem) {
  DecodeJob job;
  if (!Decode(bytes, job)) {
    problem = job.problem;
    return std::nullopt;
  }
  return std::move(job.image);
}

std::optional<std::string> ReadImageFile(const std::string &path) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored))
    return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::string bytes(size_t(kMaxCaptchaBytes) + 1, '\0');
  file.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(size_t(file.gcount()));
  if (bytes.empty())
    return std::nullopt;
  return bytes;
}
