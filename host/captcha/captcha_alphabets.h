// What each service's captcha codes are made of, for the OCR: the one place
// to add a plug-in's characters.
#ifndef PLGHOST_CAPTCHA_ALPHABETS_H
#define PLGHOST_CAPTCHA_ALPHABETS_H

#include <cstddef>
#include <string_view>

struct CaptchaAlphabet {
  std::string_view plugin;     // the plug-in's file name without ".plg"
  std::string_view characters; // every character a code may hold
  std::size_t length;          // characters in a code; 0 when it varies
};

// The entry of plugin, or null: its captchas are read without limits.
const CaptchaAlphabet *FindCaptchaAlphabet(std::string_view plugin);

#endif
