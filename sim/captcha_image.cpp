#include "captcha_image.h"

#include <gd.h>
#include <gdfontg.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>

#include "captcha_ttf.h"

namespace {

// Each character is drawn at twice the font's size.
constexpr int kScale = 2;
constexpr int kMargin = 22;
constexpr int kStep = 28;

struct ImageDeleter {
  void operator()(gdImagePtr image) const { gdImageDestroy(image); }
};
using Image = std::unique_ptr<gdImage, ImageDeleter>;

int Between(std::mt19937_64 &random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

} // namespace

int CaptchaWidth(std::size_t length) {
  return std::max(120, 2 * kMargin + static_cast<int>(length) * kStep);
}

std::optional<CaptchaStyle> CaptchaStyleNamed(std::string_view name) {
  static const std::pair<std::string_view, CaptchaStyle> kNames[] = {
      {"bitmap", CaptchaStyle::kBitmap},
      {"ttf", CaptchaStyle::kTtf},
      {"wavy", CaptchaStyle::kWavy},
      {"mixed", CaptchaStyle::kMixed},
      {"heldout", CaptchaStyle::kHeldOut}};
  for (const auto &[n, style] : kNames) {
    if (n == name)
      return style;
  }
  return std::nullopt;
}

bool CaptchaFontsInstalled(CaptchaStyle style, std::string &error) {
  if (style == CaptchaStyle::kBitmap)
    return true;
  for (const bool heldOut : {false, true}) {
    if (heldOut != (style == CaptchaStyle::kHeldOut))
      continue;
    for (const std::string &font : TrueTypeFonts(heldOut)) {
      if (access(font.c_str(), R_OK) != 0) {
        error = "font " + font + " is not installed";
        return false;
      }
    }
  }
  return true;
}

namespace {

Image DrawBitmap(const std::string &code, std::mt19937_64 &random) {
  const int width = CaptchaWidth(code.size());
  Image image(gdImageCreate(width, kCaptchaHeight));
  // The first colour allocated is the background.
  gdImageColorAllocate(image.get(), 244, 242, 232);

  for (int i = 0; i < 5; ++i) {
    const int shade = gdImageColorAllocate(
        image.get(), Between(random, 150, 210), Between(random, 150, 210),
        Between(random, 150, 210));
    gdImageLine(image.get(), Between(random, 0, width / 2),
                Between(random, 0, kCaptchaHeight - 1),
                Between(random, width / 2, width - 1),
                Between(random, 0, kCaptchaHeight - 1), shade);
  }

  const gdFontPtr font = gdFontGetGiant();
  const int glyphWidth = font->w * kScale;
  const int glyphHeight = font->h * kScale;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // Drawn small first, then copied enlarged: the bitmap fonts have one size.
    Image glyph(gdImageCreate(font->w, font->h));
    const int clear = gdImageColorAllocate(glyph.get(), 255, 255, 255);
    gdImageColorTransparent(glyph.get(), clear);
    const int ink =
        gdImageColorAllocate(glyph.get(), Between(random, 0, 90),
                             Between(random, 0, 90), Between(random, 0, 110));
    gdImageChar(glyph.get(), font, 0, 0, static_cast<unsigned char>(code[i]),
                ink);
    const int x =
        kMargin + static_cast<int>(i) * kStep + Between(random, -3, 3);
    const int y = (kCaptchaHeight - glyphHeight) / 2 + Between(random, -5, 5);
    gdImageCopyResized(image.get(), glyph.get(), x, y, 0, 0, glyphWidth,
                       glyphHeight, font->w, font->h);
  }

  // A few shades for the specks: a GIF has 256 colours at most.
  int specks[8];
  for (int &speck : specks) {
    speck = gdImageColorAllocate(image.get(), Between(random, 90, 200),
                                 Between(random, 90, 200),
                                 Between(random, 90, 200));
  }
  for (int i = 0; i < 160; ++i) {
    gdImageSetPixel(image.get(), Between(random, 0, width - 1),
                    Between(random, 0, kCaptchaHeight - 1),
                    specks[Between(random, 0, 7)]);
  }

  return image;
}

} // namespace

std::string DrawCaptchaGif(const std::string &code, std::uint64_t seed,
                           CaptchaStyle style) {
  // FreeType's font cache is set up once, before threads race for it.
  static std::once_flag fontCache;
  std::call_once(fontCache, [] { gdFontCacheSetup(); });

  std::mt19937_64 random(seed);
  if (style == CaptchaStyle::kMixed) {
    const CaptchaStyle kinds[] = {CaptchaStyle::kBitmap, CaptchaStyle::kTtf,
                                  CaptchaStyle::kWavy};
    style = kinds[random() % 3];
  }
  Image image;
  if (style == CaptchaStyle::kBitmap) {
    image = DrawBitmap(code, random);
  } else {
    TrueTypeLook look;
    look.wave = style == CaptchaStyle::kWavy;
    look.heldOut = style == CaptchaStyle::kHeldOut;
    image.reset(DrawTrueTypeCaptcha(code, CaptchaWidth(code.size()),
                                    kCaptchaHeight, look, random));
    // A GIF has 256 colours at most.
    if (image && !gdImageTrueColorToPalette(image.get(), 0, 256))
      image.reset();
  }
  if (!image)
    return {};
  int size = 0;
  void *gif = gdImageGifPtr(image.get(), &size);
  if (gif == nullptr)
    return {};
  std::string bytes(static_cast<const char *>(gif), static_cast<size_t>(size));
  gdFree(gif);
  return bytes;
}
