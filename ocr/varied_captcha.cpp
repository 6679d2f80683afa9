#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "drawn_captchas.h"

namespace ocr {

namespace {

constexpr double kPi = std::numbers::pi;

using Points = std::vector<std::pair<double, double>>;

// A piece of an ellipse of any size, which may begin and end anywhere,
// even outside the picture: a closed curve crosses letters as bows and
// loops do, unlike a line across.
Points EllipseArc(int w, int h, Random &r) {
  const double cx = r.Real(-0.2, 1.2) * w, cy = r.Real(-0.3, 1.3) * h;
  const double rx = r.Real(0.05, 0.8) * w, ry = r.Real(0.2, 1.2) * h;
  const double tilt = r.Real(-0.5, 0.5), from = r.Real(0, 2 * kPi);
  const double span = r.Chance(0.4) ? 2 * kPi : r.Real(0.4, 1.8) * kPi;
  Points p;
  for (int i = 0; i <= 48; ++i) {
    const double a = from + span * i / 48;
    const double x = rx * std::cos(a), y = ry * std::sin(a);
    p.emplace_back(cx + x * std::cos(tilt) - y * std::sin(tilt),
                   cy + x * std::sin(tilt) + y * std::cos(tilt));
  }
  return p;
}

// A straight line, an arc of a parabola or a sine across the picture, or a
// piece of an ellipse.
Points Curve(int w, int h, Random &r) {
  Points p;
  const int kind = r.Int(0, 3);
  if (kind == 3)
    return EllipseArc(w, h, r);
  const double x0 = r.Real(-0.1, 0.4) * w, x1 = r.Real(0.6, 1.1) * w;
  const double y0 = r.Real(0.1, 0.9) * h, y1 = r.Real(0.1, 0.9) * h;
  const double bend = r.Real(-0.6, 0.6) * h;
  const double amp = r.Real(0.08, 0.3) * h, period = r.Real(0.3, 1.2) * w;
  const double phase = r.Real(0, 2 * kPi);
  for (int i = 0; i <= 40; ++i) {
    const double t = i / 40.0;
    const double x = x0 + (x1 - x0) * t;
    double y = y0 + (y1 - y0) * t;
    if (kind == 1)
      y += bend * 4 * t * (1 - t);
    if (kind == 2)
      y += amp * std::sin(2 * kPi * x / period + phase);
    p.emplace_back(x, y);
  }
  return p;
}

void Clutter(Canvas &c, Random &r, int count, float lumaLow, float lumaHigh,
             double thickest) {
  for (int i = 0; i < count; ++i) {
    Mask m(c.width, c.height);
    Stroke(m, Curve(c.width, c.height, r), r.Real(1, thickest));
    c.Paint(m, r.Colour(lumaLow, lumaHigh));
  }
}

// Value noise: random values on a coarse grid, blended between.
Mask Texture(int w, int h, Random &r, double cell) {
  const int gw = int(w / cell) + 2, gh = int(h / cell) + 2;
  std::vector<float> grid(std::size_t(gw) * gh);
  for (float &v : grid)
    v = float(r.Real(0, 1));
  Mask m(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double gx = x / cell, gy = y / cell;
      const int ix = int(gx), iy = int(gy);
      const float fx = float(gx - ix), fy = float(gy - iy);
      const auto g = [&](int a, int b) {
        return grid[std::size_t(b) * gw + a];
      };
      m.at(x, y) = (g(ix, iy) * (1 - fx) + g(ix + 1, iy) * fx) * (1 - fy) +
                   (g(ix, iy + 1) * (1 - fx) + g(ix + 1, iy + 1) * fx) * fy;
    }
  return m;
}

void Background(Canvas &c, Random &r, bool dark) {
  const float low = dark ? 0 : 175, high = dark ? 80 : 255;
  const Rgb a = r.Colour(low, high), b = r.Colour(low, high);
  const int kind = r.Int(0, 6);
  const double angle = r.Real(0, 2 * kPi);
  const double period = r.Real(4, 16);
  const Mask tex = Texture(c.width, c.height, r, r.Real(3, 20));
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      float t = 0;
      switch (kind) {
      case 1: // gradient
        t = float(std::clamp(0.5 + ((x - c.width / 2.0) * std::cos(angle) +
                                    (y - c.height / 2.0) * std::sin(angle)) /
                                       c.width,
                             0.0, 1.0));
        break;
      case 2: // texture
        t = tex.at(x, y);
        break;
      case 3: // stripes
        t = float(0.5 +
                  0.5 * std::sin(2 * kPi *
                                 (x * std::cos(angle) + y * std::sin(angle)) /
                                 period));
        break;
      case 4: // checks
        t = ((int(x / period) + int(y / period)) % 2) ? 1.f : 0.f;
        break;
      default:
        break;
      }
      c.at(x, y) = Mix(a, b, t);
    }
  if (kind == 6) { // thin ruled lines, in one direction or crossing
    const Rgb line = r.Colour(low, high);
    const double gap = r.Real(4, 12), width = r.Real(0.6, 1.6);
    const int directions = r.Int(1, 2);
    const double first = r.Real(0, kPi), turn = r.Real(0.3, 0.5) * kPi;
    for (int d = 0; d < directions; ++d) {
      const double a = first + d * turn, cs = std::cos(a), sn = std::sin(a);
      Mask m(c.width, c.height);
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          const double along = x * cs + y * sn;
          const double off = std::abs(along - gap * std::round(along / gap));
          m.at(x, y) = float(std::clamp(width / 2 + 0.5 - off, 0.0, 1.0));
        }
      c.Paint(m, line);
    }
  }
  if (kind == 5) { // light shapes scattered
    for (int i = 0, n = r.Int(4, 14); i < n; ++i) {
      Mask m(c.width, c.height);
      const double cx = r.Real(0, c.width), cy = r.Real(0, c.height);
      const double rad = r.Real(2, c.height / 2.5);
      Points ring;
      for (int k = 0; k <= 24; ++k)
        ring.emplace_back(cx + rad * std::cos(k * kPi / 12),
                          cy + rad * std::sin(k * kPi / 12));
      Stroke(m, ring, r.Chance(0.5) ? rad : r.Real(1, 3));
      c.Paint(m, r.Colour(low, high));
    }
  }
}

// Where a pixel comes from under one warp drawn at random.
Where RandomWarp(int w, int h, Random &r) {
  const double cx = w / 2.0, cy = h / 2.0;
  switch (r.Int(0, 6)) {
  case 0: { // rotation
    const double a = r.Real(-0.22, 0.22), cs = std::cos(a), sn = std::sin(a);
    return [=](double x, double y) {
      return std::pair{cx + (x - cx) * cs - (y - cy) * sn,
                       cy + (x - cx) * sn + (y - cy) * cs};
    };
  }
  case 1: { // shear
    const double s = r.Real(-0.45, 0.45);
    return [=](double x, double y) { return std::pair{x + s * (y - cy), y}; };
  }
  case 2: { // perspective: one side taller than the other
    const double k = r.Real(-0.35, 0.35), q = r.Real(-0.2, 0.2);
    return [=](double x, double y) {
      const double u = (x - cx) / w, v = (y - cy) / h;
      return std::pair{x * (1 + q * v * 0.5), cy + (y - cy) * (1 + k * u * 2)};
    };
  }
  case 3: { // waves
    const double ay = r.Real(1, 5), py = r.Real(25, 110);
    const double ax = r.Real(0, 2.5), px = r.Real(15, 60);
    const double fy = r.Real(0, 2 * kPi), fx = r.Real(0, 2 * kPi);
    return [=](double x, double y) {
      return std::pair{x + ax * std::sin(2 * kPi * y / px + fx),
                       y + ay * std::sin(2 * kPi * x / py + fy)};
    };
  }
  case 4: { // a local swirl
    const double sx = r.Real(0.15, 0.85) * w, sy = r.Real(0.2, 0.8) * h;
    const double radius = r.Real(0.3, 0.8) * h, turn = r.Real(-2, 2);
    return [=](double x, double y) {
      const double dx = x - sx, dy = y - sy, d = std::hypot(dx, dy);
      if (d >= radius)
        return std::pair{x, y};
      const double a = turn * (1 - d / radius) * (1 - d / radius);
      return std::pair{sx + dx * std::cos(a) - dy * std::sin(a),
                       sy + dx * std::sin(a) + dy * std::cos(a)};
    };
  }
  case 5: { // a local pinch or bulge
    const double sx = r.Real(0.15, 0.85) * w, sy = r.Real(0.2, 0.8) * h;
    const double radius = r.Real(0.3, 0.9) * h, k = r.Real(-0.6, 0.6);
    return [=](double x, double y) {
      const double dx = x - sx, dy = y - sy, d = std::hypot(dx, dy);
      if (d >= radius || d < 1e-6)
        return std::pair{x, y};
      const double f = std::pow(d / radius, k);
      return std::pair{sx + dx * f, sy + dy * f};
    };
  }
  default: { // elastic: a smooth random field of small moves
    const double cell = r.Real(6, 16), amp = r.Real(1, 3.2);
    Mask fx = Texture(w, h, r, cell), fy = Texture(w, h, r, cell);
    return [=](double x, double y) {
      const int ix = std::clamp(int(x), 0, w - 1),
                iy = std::clamp(int(y), 0, h - 1);
      return std::pair{x + amp * (fx.at(ix, iy) * 2 - 1),
                       y + amp * (fy.at(ix, iy) * 2 - 1)};
    };
  }
  }
}

void Noise(Canvas &c, Random &r) {
  switch (r.Int(0, 3)) {
  case 0: { // grain
    std::normal_distribution<float> n(0, float(r.Real(4, 22)));
    const bool colour = r.Chance(0.5);
    for (Rgb &p : c.px) {
      const float g = n(r.engine());
      p = {p.r + g, p.g + (colour ? n(r.engine()) : g),
           p.b + (colour ? n(r.engine()) : g)};
    }
    break;
  }
  case 1: { // salt and pepper
    const double share = r.Real(0.005, 0.04);
    for (Rgb &p : c.px) {
      if (r.Chance(share))
        p = r.Chance(0.5) ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    }
    break;
  }
  case 2: { // specks of both shades, single pixels and squares
    for (int i = 0, n = r.Int(40, 300); i < n; ++i) {
      const int x = r.Int(0, c.width - 2), y = r.Int(0, c.height - 2);
      const Rgb colour = r.Chance(0.5) ? r.Colour(0, 90) : r.Colour(130, 230);
      c.at(x, y) = colour;
      if (r.Chance(0.25))
        c.at(x + 1, y) = c.at(x, y + 1) = c.at(x + 1, y + 1) = colour;
    }
    break;
  }
  default: { // short scratches
    for (int i = 0, n = r.Int(5, 25); i < n; ++i) {
      Mask m(c.width, c.height);
      const double x = r.Real(0, c.width), y = r.Real(0, c.height);
      const double a = r.Real(0, kPi), len = r.Real(3, 12);
      Stroke(m, {{x, y}, {x + len * std::cos(a), y + len * std::sin(a)}}, 1);
      c.Paint(m, r.Colour(0, 200));
    }
    break;
  }
  }
}

std::string Capitals(std::string code) {
  for (char &c : code)
    c = char(std::toupper(static_cast<unsigned char>(c)));
  return code;
}

} // namespace

std::string DrawVariedCaptcha(const std::string &code,
                              const std::vector<FontFamily> &families,
                              Random &r) {
  const int h = r.Int(30, 80);
  const int w = std::clamp(int(h * r.Real(2.2, 4.4)), 90, 260);
  const bool dark = r.Chance(0.06);
  Canvas c(w, h);
  Background(c, r, dark);
  if (r.Chance(0.5))
    Clutter(c, r, r.Int(1, 6), dark ? 50 : 110, dark ? 140 : 225, 3);

  std::vector<std::string> fonts;
  if (r.Chance(0.15)) {
    for (std::size_t i = 0; i < code.size(); ++i)
      fonts.push_back(r.Pick(r.Pick(families).files));
  } else {
    fonts.push_back(r.Pick(r.Pick(families).files));
  }
  Layout layout;
  layout.points = h * r.Real(0.55, 0.95) * 0.75;
  layout.maxAngle = r.Real(0, 0.5);
  layout.spacing = r.Real(0.7, 1.3);
  layout.lift = r.Real(0, 0.15);
  // Condensed and extended letters, of the whole code and of each
  // character, beyond what the fonts' own widths give.
  if (r.Chance(0.5))
    layout.stretch = std::exp(r.Real(-0.45, 0.35));
  if (r.Chance(0.3))
    layout.stretchEach = r.Real(0.05, 0.25);
  const std::string text = r.Chance(0.2) ? Capitals(code) : code;
  const std::vector<Glyph> glyphs = LayOut(text, fonts, layout, w, h, r);
  if (glyphs.empty())
    return {};

  const Rgb ink = dark ? r.Colour(170, 255) : r.Colour(0, 110);
  const int fill = r.Int(0, 9);
  const int grow = r.Chance(0.15) ? 1 : 0;
  Mask all(w, h);
  for (const Glyph &g : glyphs) {
    Mask m = GlyphMask(g, w, h);
    if (grow)
      m = Dilate(m, grow);
    for (std::size_t i = 0; i < m.a.size(); ++i)
      all.a[i] = std::max(all.a[i], m.a[i]);
    if (fill == 1) // a colour for each character
      c.Paint(m, dark ? r.Colour(170, 255) : r.Colour(0, 120));
  }
  const Rgb other = dark ? r.Colour(150, 255) : r.Colour(0, 120);
  switch (fill) {
  case 1:
    break;
  case 2: // a gradient through the text
    c.Paint(all, [&](int x, int) { return Mix(ink, other, float(x) / w); });
    break;
  case 3: // outlined: only the edge is inked
    c.Paint(Edge(all, r.Int(1, 2)), ink);
    break;
  case 4: { // hollow: an inked edge round a lighter inside
    c.Paint(all, Mix(ink, c.at(0, 0), float(r.Real(0.55, 0.85))));
    c.Paint(Edge(all, r.Int(1, 2)), ink);
    break;
  }
  case 5: { // textured ink
    const Mask tex = Texture(w, h, r, r.Real(1.5, 4));
    c.Paint(all,
            [&](int x, int y) { return Mix(ink, other, tex.at(x, y) * 0.7f); });
    break;
  }
  default:
    c.Paint(all, ink);
    break;
  }
  if (r.Chance(0.55))
    Clutter(c, r, r.Int(1, 3), dark ? 150 : 0, dark ? 255 : 120, 2.5);

  std::vector<Where> warps;
  for (int i = 0, n = r.Int(0, 3); i < n; ++i)
    warps.push_back(RandomWarp(w, h, r));
  if (!warps.empty()) {
    Warp(c, [&](double x, double y) {
      std::pair<double, double> p{x, y};
      for (const Where &where : warps)
        p = where(p.first, p.second);
      return p;
    });
  }
  for (int i = 0, n = r.Int(0, 2); i < n; ++i)
    Noise(c, r);
  if (r.Chance(0.3))
    Blur(c, r.Real(0.4, 1.3));
  if (r.Chance(0.4))
    return Encode(c, Encoding::kPng);
  static const std::vector<int> palettes = {256, 256, 128, 64, 32, 16, 8};
  return Encode(c, Encoding::kGif, r.Pick(palettes), r.Chance(0.3));
}

} // namespace ocr
