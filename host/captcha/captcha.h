// Getting a captcha's code from a person or from a command.
#ifndef PLGHOST_CAPTCHA_H
#define PLGHOST_CAPTCHA_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// A captcha is a small picture; past these it is no captcha, and decoding it
// could cost gigabytes (a few bytes of GIF can declare 65535x32767 pixels).
constexpr int64_t kMaxCaptchaBytes = 4 << 20;
constexpr int64_t kMaxCaptchaPixels = 16'000'000;

enum class CaptchaMode {
  kAuto, // OCR first; a person when it reads nothing or its code is rejected
  kOcr,  // OCR only
  kAsk,  // a person only: the terminal or the command
};

struct CaptchaSettings {
  CaptchaMode mode = CaptchaMode::kAsk;
  // Run with the plug-in's name and the image's path as its arguments; the
  // first line it prints is the code when it exits with 0.
  std::string command;
  // Seconds the command may take before it is ended and the captcha is
  // left unsolved.
  int commandTimeout = 120;
  // Draw the image on the terminal and read the code there.
  bool terminal = false;
  // Asks a person elsewhere (plghost serve: in the browser), before the
  // command and the terminal: the code for the image at imagePath, or
  // nothing with error set.
  std::function<std::optional<std::string>(const std::string &pluginName,
                                           const std::string &imagePath,
                                           std::string &error)>
      ask;
};

// The code that a person gives for the image at imagePath, through the
// command or on the terminal, or nothing when it is not solved. error tells
// why, when there is something to tell.
std::optional<std::string> AskCaptcha(const CaptchaSettings &settings,
                                      const std::string &pluginName,
                                      const std::string &imagePath,
                                      std::string &error);

// Whether the file at path holds an image that can be shown, of at most
// kMaxCaptchaPixels by its header; error tells why not. Nothing is decoded.
bool IsImage(const std::string &path, std::string &error);

struct ImageSize {
  int width = 0, height = 0;
  int64_t pixels() const { return int64_t{width} * height; }
};

// The size that the header of the image at path declares, read without
// decoding the image; nothing when no header is understood.
std::optional<ImageSize> DeclaredSize(const std::string &path);

// Why an image of size past kMaxCaptchaPixels is not decoded, after "is".
std::string TooManyPixels(const ImageSize &size);

// The image drawn as terminal text for the terminal at fd terminal (-1:
// none), at most maxColumns wide, or empty with error set.
std::string DrawImage(const std::string &imagePath, int maxColumns,
                      std::string &error, int terminal);

#endif
