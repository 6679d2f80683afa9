// The font families captchas are drawn in for training and for measuring.
// A family is its files found on this machine (Debian's font packages,
// scripts/deps train); the two lists share no family, nor any family drawn
// from the same design.
#ifndef PLG_OCR_FONT_FAMILIES_H
#define PLG_OCR_FONT_FAMILIES_H

#include <string>
#include <vector>

namespace ocr {

struct FontFamily {
  std::string name;  // "Roboto"
  std::string build; // sans, geometric, serif, mono, condensed, rounded, hand,
                     // display
  std::vector<std::string> files; // every weight and slant found
};

// Families the model trains on.
const std::vector<FontFamily> &TrainingFamilies();
// Families only ever measured on; none of them, nor a design they derive
// from, is among the training families or plgsim's trained fonts.
const std::vector<FontFamily> &MeasuringFamilies();

// The families of list whose files are missing, by name; empty when all
// are installed.
std::vector<std::string> MissingFamilies(const std::vector<FontFamily> &list);

} // namespace ocr

#endif
