// GIF through giflib's record reader, not its whole-file slurp: that one
// allocates every frame at the size its descriptor claims. Here only the
// first frame is read, a line at a time, into a canvas whose size was
// admitted first, so a 1x1 screen cannot carry a 20000x20000 frame.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "captcha/image_decoders.h"

namespace {

struct GifSource {
  std::string_view bytes;
  size_t at = 0;
};

int ReadBytes(GifFileType *gif, GifByteType *out, int length) {
  auto *source = static_cast<GifSource *>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(std::max(length, 0)),
                            source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType *gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

std::string Reason(int code) {
  const char *text = GifErrorString(code);
  return text ? text : "error " + std::to_string(code);
}

// The rows of an interlaced frame in the order they are stored.
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(size_t(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y)
      order.push_back(y);
    return order;
  }
  static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass])
      order.push_back(y);
  }
  return order;
}

} // namespace

bool DecodeGif(std::string_view bytes, DecodeJob &job) {
  GifSource source{bytes};
  int code = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(
      DGifOpen(&source, ReadBytes, &code));
  if (!gif)
    return job.Broken("GIF", Reason(code));
  // A screen past the bound is refused before any frame is looked for.
  const ImageSize screen{gif->SWidth, gif->SHeight};
  if (screen.pixels() > kMaxCaptchaPixels) {
    job.problem = TooManyPixels(screen);
    return false;
  }
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
      return job.Broken("GIF", Reason(gif->Error));
    if (record == TERMINATE_RECORD_TYPE)
      return job.Broken("GIF", "no picture in it");
    if (record == EXTENSION_RECORD_TYPE) {
      int function = 0;
      GifByteType *block = nullptr;
      if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR)
        return job.Broken("GIF", Reason(gif->Error));
      GraphicsControlBlock control{};
      if (function == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
          DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        transparent = control.TransparentColor;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
          return job.Broken("GIF", Reason(gif->Error));
      }
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE)
      break;
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
    return job.Broken("GIF", Reason(gif->Error));
  const GifImageDesc &frame = gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0)
    return job.Broken("GIF", "a frame of no pixels");
  // A frame past the screen widens it, as browsers show it.
  const ImageSize canvas{std::max(gif->SWidth, frame.Left + frame.Width),
                         std::max(gif->SHeight, frame.Top + frame.Height)};
  if (!job.Admit(canvas) || job.sizeOnly)
    return job.problem.empty();
  const ColorMapObject *colours =
      frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (colours == nullptr || colours->Colors == nullptr)
    return job.Broken("GIF", "no colour table");
  const int count = colours->ColorCount;
  job.image = {canvas.width, canvas.height, {}};
  std::vector<uint8_t> &out = job.image.pixels;
  out.assign(size_t(canvas.width) * canvas.height * 4, 0);
  std::vector<GifPixelType> line(size_t(frame.Width));
  for (const int y : RowOrder(frame.Height, frame.Interlace)) {
    if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
      job.image = {};
      return job.Broken("GIF", Reason(gif->Error));
    }
    uint8_t *row =
        &out[(size_t(frame.Top + y) * canvas.width + frame.Left) * 4];
    for (int x = 0; x < frame.Width; ++x, row += 4) {
      const int index = line[size_t(x)];
      if (index == transparent || index >= count)
        continue;
      const GifColorType &c = colours->Colors[index];
      row[0] = c.Red, row[1] = c.Green, row[2] = c.Blue, row[3] = 255;
    }
  }
  // Around the frame, the screen's background colour when it names one
  // (the first colour is the default, and leaves them transparent).
  const int background = gif->SBackGroundColor;
  const ColorMapObject *screenColours = gif->SColorMap;
  if (background > 0 && screenColours != nullptr &&
      background < screenColours->ColorCount) {
    const GifColorType &c = screenColours->Colors[background];
    for (int y = 0; y < canvas.height; ++y) {
      for (int x = 0; x < canvas.width; ++x) {
        const bool inFrame = x >= frame.Left && x < frame.Left + frame.Width &&
                             y >= frame.Top && y < frame.Top + frame.Height;
        if (inFrame)
          continue;
        uint8_t *p = &out[(size_t(y) * canvas.width + x) * 4];
        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
      }
    }
  }
  return true;
}
