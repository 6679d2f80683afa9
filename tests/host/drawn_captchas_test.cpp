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
