// Captchas drawn for the model: the varied ones it trains on, and the
// foreign ones it is only measured on, in fonts and distortions that no
// training captcha has.
#ifndef PLG_OCR_DRAWN_CAPTCHAS_H
#define PLG_OCR_DRAWN_CAPTCHAS_H

#include <string>
#include <vector>

#include "canvas.h"
#include "font_families.h"

namespace ocr {

// A training captcha: a font of families (TrainingFamilies()), and a
// mix of distortions drawn at random (rotation, shear, perspective, waves,
// swirls, pinches, elastic warps, blur, noise, lines and arcs under and
// over the text, outlined and hollow letters, backgrounds of colour,
// gradients and texture, touching letters, GIF palettes). Letters may be
// drawn as capitals; the code stays as given. Empty when the font cannot
// draw the code.
std::string DrawVariedCaptcha(const std::string &code,
                              const std::vector<FontFamily> &families,
                              Random &random);

// The distortion families of the measuring set, none of them drawn by
// DrawVariedCaptcha: "plain" (the font alone), "lens", "ripple", "shadow",
// "dotted", "jpeg".
const std::vector<std::string> &ForeignDistortions();

// A measuring captcha of one distortion family in a file of family.
std::string DrawForeignCaptcha(const std::string &code,
                               const std::string &distortion,
                               const FontFamily &family, Random &random);

} // namespace ocr

#endif
