// Getting a captcha's code from a person or from a command.
#ifndef PLGHOST_CAPTCHA_H
#define PLGHOST_CAPTCHA_H

#include <optional>
#include <string>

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
};

// The code that a person gives for the image at imagePath, through the
// command or on the terminal, or nothing when it is not solved. error tells
// why, when there is something to tell.
std::optional<std::string> AskCaptcha(const CaptchaSettings &settings,
                                      const std::string &pluginName,
                                      const std::string &imagePath,
                                      std::string &error);

// Whether the file at path holds an image that can be shown; error tells
// why not.
bool IsImage(const std::string &path, std::string &error);

// The image drawn as terminal text, or empty with error set.
std::string DrawImage(const std::string &imagePath, int maxColumns,
                      std::string &error);

#endif
