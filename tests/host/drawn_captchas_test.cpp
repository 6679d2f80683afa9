// The captchas drawn to train and measure the OCR model: what they must be
// for the model to learn from them, and for the measuring set to stay
// apart from training.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "captcha/captcha_image.h"
#include "captcha/captcha_input.h"
#include "captcha_ttf.h"
#include "drawn_captchas.h"

using namespace ocr;

namespace {

// A family every build machine has (plgsim draws with it too).
FontFamily DejaVu() {
  return {"DejaVu Sans",
          "sans",
          {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
           "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}};
}

std::string DrawOne(const std::string &family, std::uint64_t seed) {
  Random random(seed);
  if (family == "varied")
    return DrawVariedCaptcha("k7m3", {DejaVu()}, random);
  return DrawForeignCaptcha("k7m3", family, DejaVu(), random);
}

} // namespace

TEST(DrawnCaptchas, EveryFamilyDrawsAPictureThatPlghostReads) {
  std::vector<std::string> families = ForeignDistortions();
  families.push_back("varied");
  for (const std::string &family : families) {
    SCOPED_TRACE(family);
    for (std::uint64_t seed = 1; seed <= 25; ++seed) {
      const std::string bytes = DrawOne(family, seed);
      ASSERT_FALSE(bytes.empty()) << "seed " << seed;
      std::string error;
      const std::optional<RgbaImage> image = DecodeImage(bytes, error);
      ASSERT_TRUE(image) << error;
      EXPECT_GE(image->width, 90);
      EXPECT_LE(image->width, 260);
      EXPECT_GE(image->height, 30);
      EXPECT_LE(image->height, 80);
      // The jpeg family alone sends JPEG; the others GIF or PNG.
      const bool jpeg = SniffImageFormat(bytes) == ImageFormat::kJpeg;
      EXPECT_EQ(jpeg, family == "jpeg");
      // Text is drawn: the model's input has ink and paper, not one shade.
      const std::optional<GreyImage> input = ModelInput(bytes, error);
      ASSERT_TRUE(input) << error;
      const auto [low, high] =
          std::minmax_element(input->pixels.begin(), input->pixels.end());
      EXPECT_GT(*high - *low, 60) << "seed " << seed;
    }
  }
}

TEST(DrawnCaptchas, TheSameSeedDrawsTheSameCaptcha) {
  for (const std::string family : {"varied", "lens", "shadow"}) {
    SCOPED_TRACE(family);
    EXPECT_EQ(DrawOne(family, 42), DrawOne(family, 42));
    EXPECT_NE(DrawOne(family, 42), DrawOne(family, 43));
  }
}

TEST(DrawnCaptchas, ALongCodeIsPressedIntoThePicture) {
  Random random(3);
  Layout layout;
  layout.points = 24;
  const std::vector<Glyph> glyphs =
      LayOut("mmmmmmmmmmmm", {DejaVu().files[1]}, layout, 120, 40, random);
  ASSERT_EQ(glyphs.size(), 12u);
  double advance = 0, height = 0;
  ASSERT_TRUE(
      Measure(glyphs.back().font, 'm', glyphs.back().points, advance, height));
  EXPECT_GE(glyphs.front().x, 0);
  EXPECT_LE(glyphs.back().x + advance, 120);
}

namespace {

// The columns the ink spans, first and last; {width, -1} when none.
std::pair<int, int> InkColumns(const Mask &m) {
  int first = m.width, last = -1;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.at(x, y) > 0.5f) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
  return {first, last};
}

} // namespace

TEST(DrawnCaptchas, StretchedLettersKeepTheirOriginAndScaleTheirWidth) {
  Glyph g;
  g.font = DejaVu().files[0];
  g.symbol = 'm';
  g.points = 24;
  g.baseline = 32;
  g.x = 10;
  const auto [left, right] = InkColumns(GlyphMask(g, 120, 40));
  ASSERT_LT(left, right);
  const double width = right - left;
  for (const double stretch : {0.64, 0.8, 1.25, 1.42}) {
    SCOPED_TRACE(stretch);
    g.stretch = stretch;
    const auto [l, r] = InkColumns(GlyphMask(g, 120, 40));
    EXPECT_NEAR(r - l, width * stretch, 2.5);
    EXPECT_NEAR(l - g.x, (left - g.x) * stretch, 1.5);
  }
  // Condensed near the right edge, a letter that would not fit in full
  // keeps its right side: it is drawn in full before it is pressed.
  g.x = 120 - width * 0.8;
  g.stretch = 0.64;
  const auto [l, r] = InkColumns(GlyphMask(g, 120, 40));
  EXPECT_GT(l, 60);
  EXPECT_NEAR(r - l, width * 0.64, 2.5);
}

TEST(DrawnCaptchas, AnEdgeIsTheRimOfTheShape) {
  Mask square(12, 12);
  for (int y = 2; y < 10; ++y)
    for (int x = 2; x < 10; ++x)
      square.at(x, y) = 1;
  const Mask edge = Edge(square, 1);
  EXPECT_EQ(edge.at(2, 5), 1.f);
  EXPECT_EQ(edge.at(9, 9), 1.f);
  EXPECT_EQ(edge.at(5, 5), 0.f);
  EXPECT_EQ(edge.at(0, 0), 0.f);
}

TEST(FontFamilies, MeasuringFamiliesAreNeverTrainedOn) {
  std::set<std::string> names, files;
  for (const FontFamily &f : TrainingFamilies()) {
    names.insert(f.name);
    files.insert(f.files.begin(), f.files.end());
  }
  for (const FontFamily &f : MeasuringFamilies()) {
    EXPECT_FALSE(names.count(f.name)) << f.name;
    for (const std::string &file : f.files)
      EXPECT_FALSE(files.count(file)) << file;
  }
  // Nor plgsim's heldout fonts, nor the designs they come from (TeX Gyre
  // and URW's, Lato's Carlito, Open Sans's Noto Sans).
  for (const std::string &file : TrueTypeFonts(true))
    EXPECT_FALSE(files.count(file)) << file;
  for (const std::string &file : files) {
    for (const char *design :
         {"urw-base35", "texgyre", "lato", "open-sans", "Carlito", "NotoSans-"})
      EXPECT_EQ(file.find(design), std::string::npos) << file;
  }
}
