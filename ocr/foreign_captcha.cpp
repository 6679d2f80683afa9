// The measuring set's drawing. Nothing here is called by the training
// captchas: each distortion family is one the model never sees.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "drawn_captchas.h"

namespace ocr {

namespace {

constexpr double kPi = std::numbers::pi;

Mask Shifted(const Mask &m, int dx, int dy) {
  Mask out(m.width, m.height);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      const int sx = x - dx, sy = y - dy;
      if (sx >= 0 && sy >= 0 && sx < m.width && sy < m.height)
        out.at(x, y) = m.at(sx, sy);
    }
  return out;
}

// Letters printed as a screen of dots, each as large as the ink it covers.
Mask Halftone(const Mask &m) {
  const int step = 2;
  Mask out(m.width, m.height);
  for (int y = 0; y < m.height; y += step)
    for (int x = 0; x < m.width; x += step) {
      float sum = 0;
      int n = 0;
      for (int dy = 0; dy < step && y + dy < m.height; ++dy)
        for (int dx = 0; dx < step && x + dx < m.width; ++dx, ++n)
          sum += m.at(x + dx, y + dy);
      const double cover = n ? sum / n : 0;
      if (cover > 0.1)
        Stroke(out,
               {{x + step / 2.0, y + step / 2.0},
                {x + step / 2.0, y + step / 2.0}},
               step * 1.3 * std::sqrt(cover));
    }
  return out;
}

} // namespace

const std::vector<std::string> &ForeignDistortions() {
  static const std::vector<std::string> names = {"plain",  "lens",   "ripple",
                                                 "shadow", "dotted", "jpeg"};
  return names;
}

std::string DrawForeignCaptcha(const std::string &code,
                               const std::string &distortion,
                               const FontFamily &family, Random &r) {
  const int h = r.Int(34, 70);
  const int w = std::clamp(int(h * r.Real(2.4, 4.0)), 100, 240);
  Canvas c(w, h);
  const Rgb paper = r.Colour(200, 255), paper2 = r.Colour(200, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      c.at(x, y) = Mix(paper, paper2, float(x) / w);

  Layout layout;
  layout.points = h * r.Real(0.6, 0.9) * 0.75;
  layout.maxAngle = 0.3;
  layout.spacing = r.Real(0.95, 1.2);
  layout.lift = 0.1;
  const std::vector<Glyph> glyphs =
      LayOut(code, {r.Pick(family.files)}, layout, w, h, r);
  if (glyphs.empty())
    return {};
  Mask all(w, h);
  for (const Glyph &g : glyphs) {
    const Mask m = GlyphMask(g, w, h);
    for (std::size_t i = 0; i < m.a.size(); ++i)
      all.a[i] = std::max(all.a[i], m.a[i]);
  }
  const Rgb ink = r.Colour(0, 100);

  if (distortion == "shadow") {
    const int dx = r.Int(1, 3) * (r.Chance(0.5) ? 1 : -1), dy = r.Int(1, 3);
    if (r.Chance(0.5)) { // a soft drop shadow
      Mask shadow = Shifted(all, dx, dy);
      Blur(shadow, 0.8);
      c.Paint(shadow, r.Colour(120, 180));
    } else { // letters extruded back
      const Rgb side = r.Colour(140, 200);
      for (int k = r.Int(2, 4); k >= 1; --k)
        c.Paint(Shifted(all, k * (dx > 0 ? 1 : -1), k), side);
    }
    c.Paint(all, ink);
  } else if (distortion == "dotted") {
    c.Paint(Halftone(all), ink);
  } else {
    c.Paint(all, ink);
  }
  // A few specks, as nearly every captcha has.
  for (int i = 0, n = r.Int(10, 50); i < n; ++i)
    c.at(r.Int(0, w - 1), r.Int(0, h - 1)) = r.Colour(60, 200);

  const double cx = w / 2.0, cy = h / 2.0;
  if (distortion == "lens") { // the whole picture through a barrel or cushion
    const double k = r.Chance(0.5) ? r.Real(0.1, 0.25) : -r.Real(0.1, 0.2);
    const double half = std::hypot(cx, cy);
    Warp(c, [=](double x, double y) {
      const double u = (x - cx) / half, v = (y - cy) / half;
      const double f = 1 + k * (u * u + v * v);
      return std::pair{cx + (x - cx) * f, cy + (y - cy) * f};
    });
  } else if (distortion == "ripple") { // rings spreading from a point
    const double sx = r.Real(0.2, 0.8) * w, sy = r.Real(0.2, 0.8) * h;
    const double amp = r.Real(0.8, 1.6), length = r.Real(14, 28);
    const double phase = r.Real(0, 2 * kPi);
    Warp(c, [=](double x, double y) {
      const double dx = x - sx, dy = y - sy, d = std::hypot(dx, dy);
      if (d < 1e-6)
        return std::pair{x, y};
      const double f = (d + amp * std::sin(2 * kPi * d / length + phase)) / d;
      return std::pair{sx + dx * f, sy + dy * f};
    });
  }
  if (distortion == "jpeg")
    return Encode(c, Encoding::kJpeg, 256, false, r.Int(8, 25));
  return r.Chance(0.5) ? Encode(c, Encoding::kPng) : Encode(c, Encoding::kGif);
}

} // namespace ocr
