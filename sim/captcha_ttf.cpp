#include "captcha_ttf.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

int Between(std::mt19937_64 &random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

double Real(std::mt19937_64 &random, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random);
}

int Colour(gdImagePtr image, int r, int g, int b) {
  return gdImageColorResolve(image, r, g, b);
}

int Light(gdImagePtr image, std::mt19937_64 &random) {
  return Colour(image, Between(random, 140, 215), Between(random, 140, 215),
                Between(random, 140, 215));
}

// Darker than most text, so that a reader cannot drop lines by shade alone.
int Dark(gdImagePtr image, std::mt19937_64 &random) {
  return Colour(image, Between(random, 0, 70), Between(random, 0, 70),
                Between(random, 0, 90));
}

void Background(gdImagePtr image, std::mt19937_64 &random, bool hatch) {
  const int w = gdImageSX(image), h = gdImageSY(image);
  int from[3], to[3];
  for (int c = 0; c < 3; ++c) {
    from[c] = Between(random, 215, 255);
    to[c] = Between(random, 200, 255);
  }
  const bool across = Between(random, 0, 1) == 1;
  const int span = across ? w : h;
  for (int i = 0; i < span; ++i) {
    const double t = span > 1 ? double(i) / (span - 1) : 0;
    const int colour = Colour(image, int(from[0] + (to[0] - from[0]) * t),
                              int(from[1] + (to[1] - from[1]) * t),
                              int(from[2] + (to[2] - from[2]) * t));
    if (across)
      gdImageLine(image, i, 0, i, h - 1, colour);
    else
      gdImageLine(image, 0, i, w - 1, i, colour);
  }
  if (hatch) {
    const int step = Between(random, 6, 10);
    const int shade = Light(image, random);
    for (int x = -h; x < w; x += step) {
      gdImageLine(image, x, 0, x + h, h - 1, shade);
      gdImageLine(image, x + h, 0, x, h - 1, shade);
    }
  }
}

void Lines(gdImagePtr image, std::mt19937_64 &random, int light, int dark) {
  const int w = gdImageSX(image), h = gdImageSY(image);
  for (int i = 0; i < light + dark; ++i) {
    gdImageSetThickness(image, i < light ? Between(random, 1, 3) : 1);
    const int colour = i < light ? Light(image, random) : Dark(image, random);
    gdImageLine(image, Between(random, 0, w / 3), Between(random, 0, h - 1),
                Between(random, 2 * w / 3, w - 1), Between(random, 0, h - 1),
                colour);
  }
  gdImageSetThickness(image, 1);
}

void Rings(gdImagePtr image, std::mt19937_64 &random) {
  const int w = gdImageSX(image), h = gdImageSY(image);
  for (int i = 0, n = Between(random, 3, 6); i < n; ++i) {
    const int colour = i == 0 ? Dark(image, random) : Light(image, random);
    gdImageArc(image, Between(random, 0, w - 1), Between(random, 0, h - 1),
               Between(random, 10, w), Between(random, 10, h * 2), 0, 360,
               colour);
  }
}

void Specks(gdImagePtr image, std::mt19937_64 &random, int count) {
  const int w = gdImageSX(image), h = gdImageSY(image);
  for (int i = 0; i < count; ++i) {
    const int colour = i % 2 ? Dark(image, random) : Light(image, random);
    const int x = Between(random, 0, w - 1), y = Between(random, 0, h - 1);
    if (Between(random, 0, 3) == 0)
      gdImageFilledRectangle(image, x, y, x + 1, y + 1, colour);
    else
      gdImageSetPixel(image, x, y, colour);
  }
}

// The pixel at a fractional place, blended from its four neighbours.
int Sample(gdImagePtr image, double x, double y) {
  const int w = gdImageSX(image), h = gdImageSY(image);
  x = std::clamp(x, 0.0, w - 1.0);
  y = std::clamp(y, 0.0, h - 1.0);
  const int x0 = int(x), y0 = int(y);
  const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const double fx = x - x0, fy = y - y0;
  const int p[4] = {gdImageTrueColorPixel(image, x0, y0),
                    gdImageTrueColorPixel(image, x1, y0),
                    gdImageTrueColorPixel(image, x0, y1),
                    gdImageTrueColorPixel(image, x1, y1)};
  const double k[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy,
                       fx * fy};
  double r = 0, g = 0, b = 0;
  for (int i = 0; i < 4; ++i) {
    r += k[i] * gdTrueColorGetRed(p[i]);
    g += k[i] * gdTrueColorGetGreen(p[i]);
    b += k[i] * gdTrueColorGetBlue(p[i]);
  }
  return gdTrueColor(int(r + 0.5), int(g + 0.5), int(b + 0.5));
}

// Moves every pixel by where(x, y), which says where to take it from.
template <typename Where> void Warp(gdImagePtr image, Where where) {
  const int w = gdImageSX(image), h = gdImageSY(image);
  gdImagePtr source = gdImageClone(image);
  if (source == nullptr)
    return;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto [sx, sy] = where(x, y);
      gdImageSetPixel(image, x, y, Sample(source, sx, sy));
    }
  }
  gdImageDestroy(source);
}

void Wave(gdImagePtr image, std::mt19937_64 &random) {
  const double pi2 = 2 * std::numbers::pi;
  const double ay = Real(random, 2, 5), py = Real(random, 35, 90);
  const double ax = Real(random, 0, 2), px = Real(random, 20, 50);
  const double fy = Real(random, 0, pi2), fx = Real(random, 0, pi2);
  Warp(image, [&](int x, int y) {
    return std::pair{x + ax * std::sin(pi2 * y / px + fx),
                     y + ay * std::sin(pi2 * x / py + fy)};
  });
}

// A slant and a bow: text that leans and sags, unlike the sine wave.
void ShearAndBow(gdImagePtr image, std::mt19937_64 &random) {
  const double w = gdImageSX(image), h = gdImageSY(image);
  const double shear = Real(random, -0.35, 0.35), bow = Real(random, -7, 7);
  Warp(image, [&](int x, int y) {
    const double u = (x - w / 2) / (w / 2);
    return std::pair{x + shear * (y - h / 2), y + bow * (u * u - 0.5)};
  });
}

} // namespace

const std::vector<std::string> &TrueTypeFonts(bool heldOut) {
  static const std::vector<std::string> trained = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed-Bold.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationMono-Bold.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Regular.ttf",
      "/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Bold.ttf",
      "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
      "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf",
      "/usr/share/fonts/truetype/freefont/FreeSerif.ttf",
      "/usr/share/fonts/truetype/freefont/FreeSerifBold.ttf",
      "/usr/share/fonts/truetype/freefont/FreeMono.ttf",
      "/usr/share/fonts/truetype/freefont/FreeMonoBold.ttf",
  };
  // Families the trained set has nothing like: humanist sans, Bookman,
  // Palatino, Century Schoolbook, a geometric sans.
  static const std::vector<std::string> held = {
      "/usr/share/fonts/truetype/lato/Lato-Regular.ttf",
      "/usr/share/fonts/truetype/lato/Lato-Bold.ttf",
      "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf",
      "/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf",
      "/usr/share/fonts/opentype/urw-base35/URWBookman-Light.otf",
      "/usr/share/fonts/opentype/urw-base35/URWBookman-Demi.otf",
      "/usr/share/fonts/opentype/urw-base35/P052-Roman.otf",
      "/usr/share/fonts/opentype/urw-base35/P052-Bold.otf",
      "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf",
      "/usr/share/fonts/opentype/urw-base35/C059-Bold.otf",
      "/usr/share/fonts/opentype/urw-base35/URWGothic-Book.otf",
      "/usr/share/fonts/opentype/urw-base35/URWGothic-Demi.otf",
  };
  return heldOut ? held : trained;
}

gdImagePtr DrawTrueTypeCaptcha(const std::string &code, int width, int height,
                               const TrueTypeLook &look,
                               std::mt19937_64 &random) {
  gdImagePtr image = gdImageCreateTrueColor(width, height);
  if (image == nullptr)
    return nullptr;
  gdImageAlphaBlending(image, 1);
  Background(image, random, look.heldOut);
  Lines(image, random,
        look.wave ? Between(random, 3, 6) : Between(random, 2, 4), 0);
  if (look.heldOut)
    Rings(image, random);

  const std::vector<std::string> &fonts = TrueTypeFonts(look.heldOut);
  const auto pickFont = [&] {
    return fonts[std::uniform_int_distribution<std::size_t>(0, fonts.size() -
                                                                   1)(random)];
  };
  const std::string captchaFont = pickFont();
  const bool fontPerCharacter = Between(random, 0, 4) == 0;
  const double points = Real(random, 22, 30);
  const int ink[3] = {Between(random, 0, 100), Between(random, 0, 100),
                      Between(random, 0, 120)};

  struct Glyph {
    std::string font;
    double points, angle;
    int width;
  };
  std::vector<Glyph> glyphs;
  int total = 0;
  for (const char c : code) {
    Glyph g{fontPerCharacter ? pickFont() : captchaFont,
            points * Real(random, 0.85, 1.15),
            Real(random, -25, 25) * std::numbers::pi / 180, 0};
    const std::string text(1, c);
    int box[8];
    char *error = gdImageStringFT(nullptr, box, 0, g.font.c_str(), g.points, 0,
                                  0, 0, text.c_str());
    if (error != nullptr) {
      gdImageDestroy(image);
      return nullptr;
    }
    g.width = box[2] - box[0];
    total += g.width;
    glyphs.push_back(g);
  }
  // Characters touch or overlap a little; they are pressed together
  // further only when the code would not fit.
  double overlap = Real(random, 0.9, 1.3);
  if (total * overlap > width - 16)
    overlap = double(width - 16) / total;
  double x = (width - total * overlap) / 2 + Between(random, -6, 6);
  for (std::size_t i = 0; i < code.size(); ++i) {
    const Glyph &g = glyphs[i];
    const int colour =
        gdTrueColor(std::clamp(ink[0] + Between(random, -25, 25), 0, 255),
                    std::clamp(ink[1] + Between(random, -25, 25), 0, 255),
                    std::clamp(ink[2] + Between(random, -25, 25), 0, 255));
    const int baseline =
        height / 2 + int(g.points * 0.55) + Between(random, -5, 5);
    int box[8];
    const std::string text(1, code[i]);
    gdImageStringFT(image, box, colour, g.font.c_str(), g.points, g.angle,
                    int(x), baseline, text.c_str());
    x += g.width * overlap;
  }

  Lines(image, random, 0, Between(random, look.wave ? 1 : 0, 2));
  if (look.wave)
    Wave(image, random);
  if (look.heldOut)
    ShearAndBow(image, random);
  Specks(image, random,
         look.wave ? Between(random, 150, 300) : Between(random, 60, 160));
  return image;
}
