#include "canvas.h"

#include <gd.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ocr {

namespace {

struct ImageDeleter {
  void operator()(gdImagePtr image) const { gdImageDestroy(image); }
};
using Image = std::unique_ptr<gdImage, ImageDeleter>;

Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }

std::uint8_t Byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.f, 255.f));
}

std::vector<float> Kernel(double sigma) {
  const int r = std::max(1, int(std::ceil(sigma * 2.5)));
  std::vector<float> k(std::size_t(2 * r + 1));
  float sum = 0;
  for (int i = -r; i <= r; ++i)
    sum += k[std::size_t(i + r)] =
        float(std::exp(-i * i / (2 * sigma * sigma)));
  for (float &v : k)
    v /= sum;
  return k;
}

// Blurs rows then columns of any pixel type that can be scaled and added.
template <typename T, typename Get, typename Set>
void Separable(int w, int h, double sigma, Get get, Set set) {
  const std::vector<float> k = Kernel(sigma);
  const int r = int(k.size() / 2);
  std::vector<T> tmp(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      T sum{};
      for (int i = -r; i <= r; ++i)
        sum = sum + get(std::clamp(x + i, 0, w - 1), y) * k[std::size_t(i + r)];
      tmp[std::size_t(y) * w + x] = sum;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      T sum{};
      for (int i = -r; i <= r; ++i)
        sum = sum + tmp[std::size_t(std::clamp(y + i, 0, h - 1)) * w + x] *
                        k[std::size_t(i + r)];
      set(x, y, sum);
    }
}

Mask MinMax(const Mask &m, int radius, bool grow) {
  Mask out(m.width, m.height);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      float v = grow ? 0.f : 1.f;
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          if (dx * dx + dy * dy > radius * radius + radius)
            continue;
          const int sx = x + dx, sy = y + dy;
          const float s = sx < 0 || sy < 0 || sx >= m.width || sy >= m.height
                              ? 0.f
                              : m.at(sx, sy);
          v = grow ? std::max(v, s) : std::min(v, s);
        }
      out.at(x, y) = v;
    }
  return out;
}

} // namespace

float Luma(Rgb c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

Rgb Mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double Random::Real(double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(engine_);
}

int Random::Int(int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(engine_);
}

bool Random::Chance(double p) { return Real(0, 1) < p; }

Rgb Random::Colour(float low, float high) {
  // A hue at random, then scaled into the luma asked for.
  for (int tries = 0;; ++tries) {
    Rgb c{float(Real(0, 255)), float(Real(0, 255)), float(Real(0, 255))};
    const float target = float(Real(low, high));
    const float luma = Luma(c);
    if (luma > 1) {
      const float k = target / luma;
      Rgb s{c.r * k, c.g * k, c.b * k};
      if ((s.r <= 255 && s.g <= 255 && s.b <= 255) || tries > 8) {
        s = {std::min(s.r, 255.f), std::min(s.g, 255.f), std::min(s.b, 255.f)};
        return s;
      }
    }
  }
}

Mask Dilate(const Mask &m, int radius) { return MinMax(m, radius, true); }
Mask Erode(const Mask &m, int radius) { return MinMax(m, radius, false); }

Mask Edge(const Mask &m, int radius) {
  Mask inner = Erode(m, radius);
  for (std::size_t i = 0; i < inner.a.size(); ++i)
    inner.a[i] = std::clamp(m.a[i] - inner.a[i], 0.f, 1.f);
  return inner;
}

void Blur(Mask &m, double sigma) {
  Separable<float>(
      m.width, m.height, sigma, [&](int x, int y) { return m.at(x, y); },
      [&](int x, int y, float v) { m.at(x, y) = v; });
}

void Stroke(Mask &m, const std::vector<std::pair<double, double>> &points,
            double thickness) {
  const double r = std::max(0.5, thickness / 2);
  const auto stamp = [&](double cx, double cy) {
    const int x0 = std::max(0, int(cx - r - 1)),
              x1 = std::min(m.width - 1, int(cx + r + 1));
    const int y0 = std::max(0, int(cy - r - 1)),
              y1 = std::min(m.height - 1, int(cy + r + 1));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        const float cover = float(std::clamp(r + 0.5 - d, 0.0, 1.0));
        m.at(x, y) = std::max(m.at(x, y), cover);
      }
  };
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const auto [ax, ay] = points[i];
    const auto [bx, by] = points[i + 1];
    const int steps = std::max(1, int(std::hypot(bx - ax, by - ay) * 2));
    for (int s = 0; s <= steps; ++s) {
      const double t = double(s) / steps;
      stamp(ax + (bx - ax) * t, ay + (by - ay) * t);
    }
  }
}

Rgb Canvas::Sample(double x, double y) const {
  x = std::clamp(x, 0.0, width - 1.0);
  y = std::clamp(y, 0.0, height - 1.0);
  const int x0 = int(x), y0 = int(y);
  const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float fx = float(x - x0), fy = float(y - y0);
  return Mix(Mix(at(x0, y0), at(x1, y0), fx), Mix(at(x0, y1), at(x1, y1), fx),
             fy);
}

void Canvas::Paint(const Mask &m, const std::function<Rgb(int, int)> &colour) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float a = m.at(x, y);
      if (a > 0)
        at(x, y) = Mix(at(x, y), colour(x, y), std::min(a, 1.f));
    }
}

void Canvas::Paint(const Mask &m, Rgb colour) {
  Paint(m, [colour](int, int) { return colour; });
}

void Warp(Canvas &c, const Where &where) {
  const Canvas source = c;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const auto [sx, sy] = where(x, y);
      c.at(x, y) = source.Sample(sx, sy);
    }
}

void Blur(Canvas &c, double sigma) {
  Separable<Rgb>(
      c.width, c.height, sigma, [&](int x, int y) { return c.at(x, y); },
      [&](int x, int y, Rgb v) { c.at(x, y) = v; });
}

bool Measure(const std::string &font, char symbol, double points,
             double &advance, double &height) {
  int box[8];
  const char text[2] = {symbol, 0};
  char *error =
      gdImageStringFT(nullptr, box, 0, const_cast<char *>(font.c_str()), points,
                      0, 0, 0, const_cast<char *>(text));
  if (error != nullptr)
    return false;
  advance = box[2] - box[0];
  height = box[1] - box[5];
  return advance > 0 && height > 0;
}

Mask GlyphMask(const Glyph &g, int width, int height) {
  Mask m(width, height);
  // A glyph drawn narrower is first drawn in full, so a canvas wider by
  // the same factor keeps its right side.
  const int drawn = int(std::ceil(width / std::min(g.stretch, 1.0)));
  Image image(gdImageCreateTrueColor(drawn, height));
  if (!image)
    return m;
  gdImageAlphaBlending(image.get(), 1);
  const char text[2] = {g.symbol, 0};
  int box[8];
  gdImageStringFT(image.get(), box, gdTrueColor(255, 255, 255),
                  const_cast<char *>(g.font.c_str()), g.points, g.angle,
                  int(std::lround(g.x)), int(std::lround(g.baseline)),
                  const_cast<char *>(text));
  const auto cover = [&](int x, int y) {
    return float(gdTrueColorGetRed(gdImageTrueColorPixel(image.get(), x, y))) /
           255.f;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (g.stretch == 1) {
        m.at(x, y) = cover(x, y);
        continue;
      }
      // Widened or narrowed about the glyph's origin.
      const double sx = g.x + (x - g.x) / g.stretch;
      const int x0 = int(std::floor(sx));
      const float f = float(sx - x0);
      const auto at = [&](int i) {
        return i >= 0 && i < drawn ? cover(i, y) : 0.f;
      };
      m.at(x, y) = at(x0) * (1 - f) + at(x0 + 1) * f;
    }
  return m;
}

std::vector<Glyph> LayOut(const std::string &text,
                          const std::vector<std::string> &fonts,
                          const Layout &layout, int width, int height,
                          Random &random) {
  std::vector<Glyph> glyphs;
  std::vector<double> advances, heights;
  double total = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    Glyph g;
    g.font = fonts[i % fonts.size()];
    g.symbol = text[i];
    g.points = layout.points * random.Real(0.88, 1.12);
    g.angle = random.Real(-layout.maxAngle, layout.maxAngle);
    g.stretch = layout.stretch;
    if (layout.stretchEach > 0)
      g.stretch *=
          std::exp(random.Real(-layout.stretchEach, layout.stretchEach));
    double advance = 0, tall = 0;
    if (!Measure(g.font, g.symbol, g.points, advance, tall))
      return {};
    advance *= g.stretch;
    glyphs.push_back(g);
    advances.push_back(advance);
    heights.push_back(tall);
    total += advance;
  }
  // The row is every advance but the last, spaced, and the last in full.
  const double last = advances.back();
  const auto row = [&](double spacing) {
    return (total - last) * spacing + last;
  };
  double spacing = layout.spacing;
  if (row(spacing) > width - 6 && total > last)
    spacing = std::max(0.0, (width - 6 - last) / (total - last));
  double x = (width - row(spacing)) / 2 + random.Real(-0.05, 0.05) * width;
  x = std::clamp(x, 1.0, std::max(1.0, width - row(spacing) - 1));
  double tallest = *std::max_element(heights.begin(), heights.end());
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    Glyph &g = glyphs[i];
    g.x = x;
    // The baseline puts the tallest character's middle at the middle.
    g.baseline = height / 2.0 + tallest * 0.42 +
                 random.Real(-layout.lift, layout.lift) * height;
    x += advances[i] * spacing;
  }
  return glyphs;
}

std::string Encode(const Canvas &c, Encoding encoding, int colours, bool dither,
                   int quality) {
  Image image(gdImageCreateTrueColor(c.width, c.height));
  if (!image)
    return {};
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const Rgb p = c.at(x, y);
      gdImageSetPixel(image.get(), x, y,
                      gdTrueColor(Byte(p.r), Byte(p.g), Byte(p.b)));
    }
  int size = 0;
  void *bytes = nullptr;
  switch (encoding) {
  case Encoding::kGif:
    if (!gdImageTrueColorToPalette(image.get(), dither ? 1 : 0,
                                   std::clamp(colours, 2, 256)))
      return {};
    bytes = gdImageGifPtr(image.get(), &size);
    break;
  case Encoding::kPng:
    bytes = gdImagePngPtrEx(image.get(), &size, 1);
    break;
  case Encoding::kJpeg:
    bytes = gdImageJpegPtr(image.get(), &size, std::clamp(quality, 1, 100));
    break;
  }
  if (bytes == nullptr)
    return {};
  std::string out(static_cast<const char *>(bytes), std::size_t(size));
  gdFree(bytes);
  return out;
}

} // namespace ocr
