// Getting a captcha's code from a person or from a command.
#ifndef PLGHOST_CAPTCHA_H
#define PLGHOST_CAPTCHA_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "captcha/captcha_image.h"
#include "captcha/captcha_reader.h"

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
  // Which OCR reads captchas, and the network's model file.
  OcrEngine ocrEngine = OcrEngine::kCnn;
  std::filesystem::path ocrModel;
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

// Whether the file at path holds a GIF, PNG or JPEG of at most
// kMaxCaptchaPixels by its header; error tells why not. No pixel is
// decoded.
bool IsImage(const std::string &path, std::string &error);

// The image drawn as terminal text for the terminal at fd terminal (-1:
// none), at most maxColumns wide, or empty with error set.
std::string DrawImage(const std::string &imagePath, int maxColumns,
                      std::string &error, int terminal);

// What the terminal at fd terminal shows to ask for the code of the image:
// the image drawn, a line that gives the image's path when the terminal
// is too small to draw it at full size, and the prompt. Empty, with error
// set, when the image cannot be drawn.
std::string CaptchaPrompt(const std::string &pluginName,
                          const std::string &imagePath, int terminal,
                          std::string &error);

#endif
