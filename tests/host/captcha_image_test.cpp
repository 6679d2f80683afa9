// The captcha decoder: every colour type of the three formats to the same
// RGBA, and hostile files refused before they cost anything.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "captcha/captcha_image.h"
#include "captcha/captcha_input.h"
#include "image_files.h"

namespace {

using namespace std::string_literals;
using Pixels = std::vector<uint8_t>;

Pixels Decoded(const std::string &bytes) {
  std::string problem;
  const std::optional<RgbaImage> image = DecodeImage(bytes, problem);
  EXPECT_TRUE(image) << problem;
  return image ? image->pixels : Pixels{};
}

TEST(DecodeImage, PngOfEveryKindComesOutAsRgba) {
  const struct {
    const char *name;
    PngLayout layout;
    Pixels rgba;
  } cases[] = {
      {"16-bit grey, the high byte kept",
       Png(2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xff, 0xff}),
       {0x12, 0x12, 0x12, 255, 255, 255, 255, 255}},
      {"palette with transparency",
       [] {
         PngLayout layout = Png(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0});
         layout.palette = {{10, 20, 30}, {40, 50, 60}};
         layout.transparency = {0};
         return layout;
       }(),
       {40, 50, 60, 255, 10, 20, 30, 0}},
      {"grey and alpha",
       Png(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {100, 50}),
       {100, 100, 100, 50}},
      {"interlaced RGB",
       [] {
         PngLayout layout = Png(
             3, 2, PNG_COLOR_TYPE_RGB, 8,
             {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
         layout.interlaced = true;
         return layout;
       }(),
       {1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
        10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decoded(EncodePng(c.layout)), c.rgba);
  }
}

TEST(DecodeImage, GifGivesItsFirstFrameOnItsScreen) {
  const std::vector<Rgb> colours = {{0, 0, 0},    {10, 10, 10}, {20, 20, 20},
                                    {30, 30, 30}, {40, 40, 40}, {50, 50, 50},
                                    {60, 60, 60}, {70, 70, 70}, {80, 80, 80}};
  GifLayout interlaced;
  interlaced.screenHeight = interlaced.height = 9;
  interlaced.screenColours = colours;
  interlaced.interlaced = true;
  interlaced.indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  Pixels rows;
  for (uint8_t y = 0; y < 9; ++y)
    rows.insert(rows.end(),
                {uint8_t(10 * y), uint8_t(10 * y), uint8_t(10 * y), 255});
  EXPECT_EQ(Decoded(EncodeGif(interlaced)), rows);

  // A frame inside a wider screen: the background colour around it, its
  // transparent index see-through, its own colour table first.
  GifLayout framed;
  framed.screenWidth = 3;
  framed.screenColours = colours;
  framed.background = 2;
  framed.left = 1;
  framed.width = 1;
  framed.frameColours = {{7, 8, 9}, {1, 1, 1}};
  framed.transparent = 1;
  framed.indices = {1};
  EXPECT_EQ(Decoded(EncodeGif(framed)),
            (Pixels{20, 20, 20, 255, 0, 0, 0, 0, 20, 20, 20, 255}));
  framed.indices = {0};
  EXPECT_EQ(Decoded(EncodeGif(framed)),
            (Pixels{20, 20, 20, 255, 7, 8, 9, 255, 20, 20, 20, 255}));

  // A frame past a smaller screen widens it.
  GifLayout wide;
  wide.screenColours = colours;
  wide.width = 2;
  wide.indices = {3, 4};
  std::string problem;
  const std::string bytes = EncodeGif(wide);
  const std::optional<ImageSize> size = ReadImageSize(bytes, problem);
  ASSERT_TRUE(size) << problem;
  EXPECT_EQ(size->width, 2);
  EXPECT_EQ(Decoded(bytes), (Pixels{30, 30, 30, 255, 40, 40, 40, 255}));
}

TEST(DecodeImage, JpegDecodesBaselineAndProgressive) {
  for (const bool progressive : {false, true}) {
    for (const int components : {1, 3}) {
      SCOPED_TRACE(std::to_string(components) + " components" +
                   (progressive ? ", progressive" : ""));
      const Rgb colour =
          components == 1 ? Rgb{200, 200, 200} : Rgb{200, 60, 30};
      std::string problem;
      const std::optional<RgbaImage> image = DecodeImage(
          EncodeJpeg(16, 8, components, colour, progressive), problem);
      ASSERT_TRUE(image) << problem;
      ASSERT_EQ(image->width, 16);
      ASSERT_EQ(image->height, 8);
      for (size_t i = 0; i < image->pixels.size(); i += 4) {
        ASSERT_NEAR(image->pixels[i], colour.r, 3) << i;
        ASSERT_NEAR(image->pixels[i + 1], colour.g, 3) << i;
        ASSERT_NEAR(image->pixels[i + 2], colour.b, 3) << i;
        ASSERT_EQ(image->pixels[i + 3], 255) << i;
      }
    }
  }
}

// bytes with the big-endian 16-bit numbers at `at` replaced.
std::string Patched(std::string bytes, size_t at, std::vector<int> values) {
  for (const int v : values) {
    bytes[at++] = char(v >> 8);
    bytes[at++] = char(v & 255);
  }
  return bytes;
}

TEST(DecodeImage, HostileFilesAreRefusedBeforeTheyCostAnything) {
  // A PNG whose IDAT claims 1.9 GB after a good header.
  std::string idatBomb = EncodePng(Png(1, 1, PNG_COLOR_TYPE_GRAY, 8, {0}));
  idatBomb.replace(idatBomb.find("IDAT") - 4, 4, "\x71\x00\x00\x00"s);
  // A progressive JPEG that declares 4000x4000 in full colour: 96 MB of
  // coefficients before the first pixel.
  std::string coefficients = EncodeJpeg(8, 8, 3, {1, 2, 3}, true);
  coefficients =
      Patched(coefficients, coefficients.find("\xff\xc2"s) + 5, {4000, 4000});
  const struct {
    const char *name;
    std::string bytes;
    std::string problem;
  } cases[] = {
      {"nothing", "", "not an image (not GIF, PNG or JPEG)"},
      {"an error page", "<html>404</html>",
       "not an image (not GIF, PNG or JPEG)"},
      {"a 16-bit PGM", "P5\n2 1\n65535\n\x01\x02\x03\x04"s,
       "not an image (not GIF, PNG or JPEG)"},
      {"a BMP", "BM\x3a\x00\x00\x00"s, "not an image (not GIF, PNG or JPEG)"},
      {"past the byte limit", "GIF89a" + std::string(4 << 20, '\0'),
       "larger than 4 MiB"},
      {"a 1x1 screen with a 20000x20000 frame",
       GifUpToFirstFrame(1, 1, 20000, 20000),
       "larger than 16 megapixels (20000x20000)"},
      {"a 5000x4000 frame", GifUpToFirstFrame(5000, 4000, 5000, 4000),
       "larger than 16 megapixels (5000x4000)"},
      {"a GIF screen of 65535x32767", GifUpToFirstFrame(65535, 32767, 1, 1),
       "larger than 16 megapixels (65535x32767)"},
      {"a PNG of 4001x4000",
       [] {
         PngLayout layout = Png(4001, 4000, PNG_COLOR_TYPE_GRAY, 8, {});
         layout.headerOnly = true;
         return EncodePng(layout);
       }(),
       "larger than 16 megapixels (4001x4000)"},
      {"a GIF without colours",
       "GIF89a\x01\x00\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
       "\x00\x02\x02\x44\x01\x00;"s,
       "a broken GIF (no colour table)"},
      {"a progressive JPEG's coefficients", coefficients,
       "too costly to decode (more than 64 MiB for the decoder)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    EXPECT_FALSE(DecodeImage(c.bytes, problem));
    EXPECT_EQ(problem, c.problem);
  }
  std::string problem;
  EXPECT_FALSE(DecodeImage(idatBomb, problem));
  EXPECT_TRUE(problem.starts_with("a broken PNG (")) << problem;
  std::string error;
  EXPECT_FALSE(DecodeGrey(idatBomb, error));
  EXPECT_EQ(error, "the captcha image is " + problem);
}

} // namespace
