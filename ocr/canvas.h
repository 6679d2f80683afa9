// What the training and measuring captchas are drawn with: a colour
// picture, coverage masks of glyphs and strokes, geometric warps given as
// "where each pixel comes from", and the encodings a service sends.
#ifndef PLG_OCR_CANVAS_H
#define PLG_OCR_CANVAS_H

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Kept apart from plghost's and the tests' own pictures and glyphs.
namespace ocr {

struct Rgb {
  float r = 0, g = 0, b = 0; // 0-255
};

float Luma(Rgb c);
Rgb Mix(Rgb a, Rgb b, float t); // a where t is 0, b where t is 1

class Random {
public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  double Real(double low, double high);
  int Int(int low, int high); // both included
  bool Chance(double p);
  template <typename T> const T &Pick(const std::vector<T> &items) {
    return items[std::size_t(Int(0, int(items.size()) - 1))];
  }
  // A colour of luma between low and high, of any hue.
  Rgb Colour(float low, float high);
  std::mt19937_64 &engine() { return engine_; }

private:
  std::mt19937_64 engine_;
};

// Coverage 0-1 for each pixel.
struct Mask {
  int width = 0, height = 0;
  std::vector<float> a;
  Mask() = default;
  Mask(int w, int h) : width(w), height(h), a(std::size_t(w) * h, 0.f) {}
  float &at(int x, int y) { return a[std::size_t(y) * width + x]; }
  float at(int x, int y) const { return a[std::size_t(y) * width + x]; }
};

Mask Dilate(const Mask &m, int radius);
Mask Erode(const Mask &m, int radius);
// The part of m within radius of its edge.
Mask Edge(const Mask &m, int radius);
void Blur(Mask &m, double sigma);

// A stroke through points, thickness pixels wide, added to m.
void Stroke(Mask &m, const std::vector<std::pair<double, double>> &points,
            double thickness);

struct Canvas {
  int width = 0, height = 0;
  std::vector<Rgb> px;
  Canvas(int w, int h, Rgb fill = {255, 255, 255})
      : width(w), height(h), px(std::size_t(w) * h, fill) {}
  Rgb &at(int x, int y) { return px[std::size_t(y) * width + x]; }
  const Rgb &at(int x, int y) const { return px[std::size_t(y) * width + x]; }
  // The colour at a fractional place, blended from its four neighbours,
  // the border repeated outside.
  Rgb Sample(double x, double y) const;
  // Paints colour(x, y) where the mask covers.
  void Paint(const Mask &m, const std::function<Rgb(int, int)> &colour);
  void Paint(const Mask &m, Rgb colour);
};

// Gives, for each pixel of the result, where in the picture it is taken
// from.
using Where = std::function<std::pair<double, double>(double, double)>;
void Warp(Canvas &c, const Where &where);
void Blur(Canvas &c, double sigma);

// One character placed on the picture.
struct Glyph {
  std::string font;
  char symbol = 0;
  double points = 0, angle = 0; // angle in radians, counter-clockwise
  double x = 0, baseline = 0;
  double stretch = 1; // the width, times; below 1 condensed
};

// The character's advance and height in pixels, or false when the font
// cannot draw it.
bool Measure(const std::string &font, char symbol, double points,
             double &advance, double &height);
// The glyph's coverage on a picture of width x height.
Mask GlyphMask(const Glyph &g, int width, int height);

// Characters of one font size laid out as captchas place them: each
// turned and shifted up and down a little, touching or apart, the row
// centred; pressed together when it would not fit. fonts gives each
// character's font. Empty when a font cannot draw a character.
struct Layout {
  double points = 0;
  double maxAngle = 0.35; // radians each way
  double spacing = 1.0;   // of the advance; below 1 the characters overlap
  double lift = 0.12;     // up and down, as a share of the height
  double stretch = 1;     // every character's width, times
  // Each character's width varies further by a factor up to e to this
  // each way; 0 draws nothing from the random stream.
  double stretchEach = 0;
};
std::vector<Glyph> LayOut(const std::string &text,
                          const std::vector<std::string> &fonts,
                          const Layout &layout, int width, int height,
                          Random &random);

// The picture as a service sends it: a GIF of colours colours (optionally
// dithered), a PNG, or a JPEG of quality 1-100.
enum class Encoding { kGif, kPng, kJpeg };
std::string Encode(const Canvas &c, Encoding encoding, int colours = 256,
                   bool dither = false, int quality = 90);

} // namespace ocr

#endif
