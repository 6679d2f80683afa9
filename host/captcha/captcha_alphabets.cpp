#include "captcha/captcha_alphabets.h"

namespace {

const CaptchaAlphabet kAlphabets[] = {
    {"TessivoLink", "0123456789", 4},
    // Kalvora leaves out the characters that look alike in its font, and
    // takes its codes in either case.
    {"KalvoraLink", "abcdefhkmnprstuvwxyz2345678", 3},
};

} // namespace

const CaptchaAlphabet *FindCaptchaAlphabet(std::string_view plugin) {
  for (const CaptchaAlphabet &alphabet : kAlphabets) {
    if (alphabet.plugin == plugin)
      return &alphabet;
  }
  return nullptr;
}
