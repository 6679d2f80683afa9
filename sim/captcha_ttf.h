// Captchas drawn with TrueType fonts through libgd and FreeType.
#ifndef PLG_SIM_CAPTCHA_TTF_H
#define PLG_SIM_CAPTCHA_TTF_H

#include <gd.h>

#include <random>
#include <string>
#include <vector>

struct TrueTypeLook {
  bool wave = false;    // a sine-wave warp, more lines and specks
  bool heldOut = false; // the other font set, shear, rings and hatching
};

// The font files a look draws with, found or not.
const std::vector<std::string> &TrueTypeFonts(bool heldOut);

// A true-colour image of width x height with code drawn on it, or null when
// a font cannot be drawn with; the caller destroys it.
gdImagePtr DrawTrueTypeCaptcha(const std::string &code, int width, int height,
                               const TrueTypeLook &look,
                               std::mt19937_64 &random);

#endif
