// Small GIF, PNG and JPEG files written by the formats' own libraries, so
// that a test states the pixels it expects instead of keeping binary files.
#ifndef PLG_TEST_IMAGE_FILES_H
#define PLG_TEST_IMAGE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
  uint8_t r, g, b;
};

struct PngLayout {
  int width = 1, height = 1;
  int colorType = 0; // libpng's PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<uint8_t> rows; // packed as the colour type and depth ask
  std::vector<Rgb> palette;
  std::vector<uint8_t> transparency; // tRNS: alpha of each palette entry
  bool headerOnly = false;           // stop after IHDR and the palette
};
std::string EncodePng(const PngLayout &layout);
// A layout of the common fields, for tables.
PngLayout Png(int width, int height, int colorType, int bitDepth,
              std::vector<uint8_t> rows);

struct GifLayout {
  int screenWidth = 1, screenHeight = 1;
  std::vector<Rgb> screenColours; // empty: no global table
  int background = 0;
  int left = 0, top = 0, width = 1, height = 1;
  std::vector<Rgb> frameColours; // empty: no local table
  bool interlaced = false;
  int transparent = -1;
  std::vector<uint8_t> indices; // width * height, rows top to bottom
};
std::string EncodeGif(const GifLayout &layout);

// A GIF's bytes up to its first frame's descriptor and LZW code size (no
// colour table, no pixels): what a header reader sees.
std::string GifUpToFirstFrame(int screenWidth, int screenHeight, int width,
                              int height);

// A grey (components 1) or RGB (3) JPEG of one colour; progressive files
// keep full-resolution chroma.
std::string EncodeJpeg(int width, int height, int components, Rgb colour,
                       bool progressive);

#endif
