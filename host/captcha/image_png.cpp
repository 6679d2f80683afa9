// PNG through libpng. Its errors longjmp back to the one setjmp in Run,
// whose frame holds nothing with a destructor; every allocation of libpng
// goes through a counting allocator, so that no chunk's claim (an IDAT of
// gigabytes, a compressed text that expands) is believed.
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "captcha/image_decoders.h"

namespace {

struct PngSource {
  std::string_view bytes;
  size_t at = 0;
};

struct PngState {
  PngSource source;
  int64_t allocated = 0;
  bool overBudget = false;
  char message[200] = "";
};

// Each block starts with its size, so that the free knows what it gives
// back; 16 bytes keep the block's alignment.
constexpr size_t kBlockHeader = 16;

png_voidp CountedMalloc(png_structp png, png_alloc_size_t size) {
  auto *state = static_cast<PngState *>(png_get_mem_ptr(png));
  if (size >
      static_cast<png_alloc_size_t>(kMaxDecoderBytes - state->allocated)) {
    state->overBudget = true;
    return nullptr;
  }
  auto *block = static_cast<unsigned char *>(std::malloc(size + kBlockHeader));
  if (block == nullptr)
    return nullptr;
  std::memcpy(block, &size, sizeof size);
  state->allocated += static_cast<int64_t>(size);
  return block + kBlockHeader;
}

void CountedFree(png_structp png, png_voidp pointer) {
  if (pointer == nullptr)
    return;
  auto *block = static_cast<unsigned char *>(pointer) - kBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  // The read struct itself is freed after its memory pointer is gone.
  if (auto *state = static_cast<PngState *>(png_get_mem_ptr(png)))
    state->allocated -= static_cast<int64_t>(size);
  std::free(block);
}

void ReadBytes(png_structp png, png_bytep out, size_t length) {
  auto *state = static_cast<PngState *>(png_get_io_ptr(png));
  PngSource &s = state->source;
  if (length > s.bytes.size() - s.at)
    png_error(png, "the file ends early");
  std::memcpy(out, s.bytes.data() + s.at, length);
  s.at += length;
}

void OnError(png_structp png, png_const_charp message) {
  auto *state = static_cast<PngState *>(png_get_error_ptr(png));
  std::strncpy(state->message, message, sizeof state->message - 1);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Reads the picture into job; false on any error of libpng's.
bool Run(png_structp png, png_infop info, DecodeJob &job,
         std::vector<png_bytep> &rows) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  // Ancillary chunks are few and small in a captcha; the counted allocator
  // bounds the rest.
  png_set_chunk_cache_max(png, 64);
  png_set_chunk_malloc_max(png, 1 << 20);
  png_read_info(png, info);
  const ImageSize declared{static_cast<int>(png_get_image_width(png, info)),
                           static_cast<int>(png_get_image_height(png, info))};
  if (!job.Admit(declared) || job.sizeOnly)
    return true;
  // Any colour type and depth to 8-bit RGBA, without gamma correction, as
  // the pixels are written.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(job.size.width) * 4)
    png_error(png, "an unexpected row size");
  job.image = {job.size.width, job.size.height, {}};
  job.image.pixels.resize(size_t(job.size.width) * job.size.height * 4);
  rows.resize(size_t(job.size.height));
  for (size_t y = 0; y < rows.size(); ++y)
    rows[y] = job.image.pixels.data() + y * size_t(job.size.width) * 4;
  png_read_image(png, rows.data());
  return true;
}

// The size in the IHDR chunk that must follow the signature, read before
// libpng, which reads every chunk up to the first IDAT before it tells.
std::optional<ImageSize> HeaderSize(std::string_view bytes) {
  if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  auto number = [&](size_t at) {
    uint32_t n = 0;
    for (size_t i = at; i < at + 4; ++i)
      n = n << 8 | static_cast<unsigned char>(bytes[i]);
    return n;
  };
  const uint32_t width = number(16), height = number(20);
  // PNG's numbers stop at 2^31 - 1; larger ones are libpng's to refuse.
  if (width > 0x7fffffff || height > 0x7fffffff)
    return std::nullopt;
  return ImageSize{int(width), int(height)};
}

} // namespace

bool DecodePng(std::string_view bytes, DecodeJob &job) {
  const std::optional<ImageSize> header = HeaderSize(bytes);
  if (header && header->pixels() > kMaxCaptchaPixels) {
    job.problem = TooManyPixels(*header);
    return false;
  }
  PngState state;
  state.source.bytes = bytes;
  png_structp png =
      png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, OnError,
                               OnWarning, &state, CountedMalloc, CountedFree);
  if (png == nullptr)
    return job.Broken("PNG", "libpng cannot start");
  png_infop info = png_create_info_struct(png);
  png_set_read_fn(png, &state, ReadBytes);
  std::vector<png_bytep> rows;
  const bool read = info != nullptr && Run(png, info, job, rows);
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!job.problem.empty())
    return false;
  if (state.overBudget) {
    job.problem = "too costly to decode (more than " +
                  std::to_string(kMaxDecoderBytes >> 20) +
                  " MiB for the decoder)";
    return false;
  }
  if (!read) {
    job.image = {};
    return job.Broken("PNG", state.message);
  }
  return true;
}
