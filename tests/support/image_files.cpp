/*
 * Encodes small images in memory with libpng, giflib and libjpeg and returns the bytes as a
 * string. PNG and GIF output arrives through a write callback that appends to a local string,
 * whose address the library carries as its user pointer; JPEG output grows in libjpeg's own buffer
 * and is copied out at the end. Each encoder keeps its library's order: create, set the fields,
 * write the header, then the rows, finish, destroy. GifUpToFirstFrame uses no library and joins
 * its bytes by hand.
 */
#include "image_files.h"

// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdlib>
#include <stdexcept>

namespace {

void AppendPng(png_structp png, png_bytep data, size_t length) {
  static_cast<std::string *>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char *>(data), length);
}

// giflib takes a count other than the requested length as a failed write, so the whole length is
// returned after the append.
int AppendGif(GifFileType *gif, const GifByteType *data, int length) {
  static_cast<std::string *>(gif->UserData)
      ->append(reinterpret_cast<const char *>(data), size_t(length));
  return length;
}

// An empty list gives null, which giflib reads as "no table". A returned map belongs to the
// caller, who frees it with GifFreeMapObject.
ColorMapObject *ColourMap(const std::vector<Rgb> &colours) {
  if (colours.empty())
    return nullptr;
  // GifMakeMapObject accepts only powers of two, so the size is rounded up and the spare entries
  // stay black: 3 colours give a table of 4, 5 give 8, and a single one gives 2.
  int size = 2;
  while (size < int(colours.size()))
    size *= 2;
  std::vector<GifColorType> entries(size_t(size), GifColorType{0, 0, 0});
  for (size_t i = 0; i < colours.size(); ++i)
    entries[i] = {colours[i].r, colours[i].g, colours[i].b};
  return GifMakeMapObject(size, entries.data());
}

void Require(bool ok, const char *what) {
  if (!ok)
    throw std::runtime_error(what);
}

} // namespace

std::string EncodePng(const PngLayout &layout) {
  std::string out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, png_uint_32(layout.width), png_uint_32(layout.height),
               layout.bitDepth, layout.colorType,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const Rgb &c : layout.palette)
    palette.push_back({c.r, c.g, c.b});
  // The palette and the transparency are only stored in info here. png_write_info emits them, so
  // both must be set before it.
  if (!palette.empty())
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!layout.transparency.empty()) {
    // The list may be shorter than the palette: with 4 colours and 2 alphas, entries 2 and 3 stay
    // opaque.
    png_set_tRNS(png, info, layout.transparency.data(),
                 int(layout.transparency.size()), nullptr);
  }
  png_write_info(png, info);
  if (!layout.headerOnly) {
    // The row size comes from the data, so packed depths need no arithmetic: 4 rows in 8 bytes are
    // 2 bytes each. The height must not be zero, and rows must hold that many full rows.
    const size_t rowBytes = layout.rows.size() / size_t(layout.height);
    std::vector<png_bytep> rows;
    for (int y = 0; y < layout.height; ++y) {
      rows.push_back(const_cast<png_bytep>(layout.rows.data()) +
                     size_t(y) * rowBytes);
    }
    // For an interlaced image libpng goes over the rows once per pass, so it needs all the row
    // pointers together, top to bottom.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

PngLayout Png(int width, int height, int colorType, int bitDepth,
              std::vector<uint8_t> rows) {
  PngLayout layout;
  layout.width = width, layout.height = height;
  layout.colorType = colorType, layout.bitDepth = bitDepth;
  layout.rows = std::move(rows);
  return layout;
}

std::string EncodeGif(const GifLayout &layout) {
  std::string out;
  int error = 0;
  GifFileType *gif = EGifOpen(&out, AppendGif, &error);
  Require(gif != nullptr, "EGifOpen");
  // Selects GIF89a, the version that has the graphics control extension. It must come before the
  // screen descriptor, which writes the version out.
  EGifSetGifVersion(gif, true);
  ColorMapObject *screen = ColourMap(layout.screenColours);
  ColorMapObject *frame = ColourMap(layout.frameColours);
  Require(EGifPutScreenDesc(gif, layout.screenWidth, layout.screenHeight, 8,
                            layout.background, screen) == GIF_OK,
          "screen");
  // Index 0 is a valid transparent colour, so a negative value stands for none. The extension
  // applies to the image that follows it and must precede the image descriptor.
  if (layout.transparent >= 0) {
    GraphicsControlBlock control{};
    control.TransparentColor = layout.transparent;
    GifByteType block[4];
    EGifGCBToExtension(&control, block);
    Require(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) == GIF_OK,
            "control");
  }
  Require(EGifPutImageDesc(gif, layout.left, layout.top, layout.width,
                           layout.height, layout.interlaced, frame) == GIF_OK,
          "frame");
  // An interlaced frame is stored in its passes' order.
  std::vector<int> order;
  // giflib stores lines as they come, so the reordering is done here. A height of 10 gives rows 0
  // 8, then 4, then 2 6, then 1 3 5 7 9.
  if (layout.interlaced) {
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = start[pass]; y < layout.height; y += step[pass])
        order.push_back(y);
    }
  } else {
    for (int y = 0; y < layout.height; ++y)
      order.push_back(y);
  }
  for (const int y : order) {
    // The offset is worked out from y because order may jump about: at width 3, row 4 starts at
    // index 12.
    auto *line = const_cast<GifPixelType *>(layout.indices.data()) +
                 size_t(y) * size_t(layout.width);
    Require(EGifPutLine(gif, line, layout.width) == GIF_OK, "line");
  }
  // Closing writes the trailer and frees gif, so out is complete only after this call. giflib kept
  // copies of the colour maps, so the originals are still freed below.
  Require(EGifCloseFile(gif, &error) == GIF_OK, "close");
  GifFreeMapObject(screen);
  GifFreeMapObject(frame);
  return out;
}

std::string EncodeJpeg(int width, int height, int components, Rgb colour,
                       bool progressive) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  // A null buffer makes libjpeg allocate and enlarge one with malloc. Its final address and size
  // are stored only by jpeg_finish_compress.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so the input fields come first. Quality and progression
  // adjust these defaults and so come after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (progressive) {
    jpeg_simple_progression(&info);
    for (int i = 0; i < info.num_components; ++i)
      info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  // One row serves for the whole image, as its pixels are all alike. With one component only
  // colour.r is used.
  std::vector<unsigned char> row(size_t(width) * size_t(components));
  for (size_t i = 0; i < row.size(); i += size_t(components)) {
    row[i] = colour.r;
    if (components == 3)
      row[i + 1] = colour.g, row[i + 2] = colour.b;
  }
  JSAMPROW rows[] = {row.data()};
  while (info.next_scanline < info.image_height)
    jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  // Destroying the compressor does not release the memory destination's buffer, hence the copy and
  // the separate free.
  std::string out(reinterpret_cast<const char *>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

std::string GifUpToFirstFrame(int screenWidth, int screenHeight, int width,
                              int height) {
  // Writes a number as two bytes, low byte first: 300 becomes 44, 1. The literals below get
  // explicit lengths because a zero byte would otherwise end them early.
  auto le = [](int v) { return std::string{char(v & 255), char(v >> 8)}; };
  return "GIF89a" + le(screenWidth) + le(screenHeight) +
         std::string("\x80\x00\x00", 3) + std::string(6, '\0') + "," + le(0) +
         le(0) + le(width) + le(height) + std::string("\x00\x02", 2);
}
