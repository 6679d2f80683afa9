// JPEG through libjpeg-turbo. Its errors longjmp back to the one setjmp in
// Run, whose frame holds nothing with a destructor. Its memory manager
// counts every pool against max_memory_to_use, and the coefficients that a
// progressive file keeps are reckoned from the header before any of them is
// allocated; a file of endless scans is stopped after kMaxScans.
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>

#include "captcha/image_decoders.h"

namespace {

// Progressive files from encoders have about ten scans.
constexpr int kMaxScans = 100;

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void OnError(j_common_ptr info) {
  auto *errors = reinterpret_cast<JpegErrors *>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (a file cut short, bad data in a scan) stay off the terminal;
// what was decoded is kept, as every viewer does.
void OnMessage(j_common_ptr) {}

void OnProgress(j_common_ptr info) {
  auto *decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) {
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "more than %d scans",
                  kMaxScans);
    std::longjmp(errors->jump, 1);
  }
}

// What the whole-image coefficient buffers of a multi-scan file take.
int64_t CoefficientBytes(const jpeg_decompress_struct &info) {
  if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info)))
    return 0;
  int64_t bytes = 0;
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info &c = info.comp_info[i];
    bytes += int64_t{c.width_in_blocks} * c.height_in_blocks *
             int64_t{sizeof(JBLOCK)};
  }
  return bytes;
}

bool Run(jpeg_decompress_struct &info, JpegErrors &errors,
         jpeg_progress_mgr &progress, std::string_view bytes, DecodeJob &job,
         std::vector<JSAMPROW> &rows) {
  if (setjmp(errors.jump))
    return false;
  jpeg_create_decompress(&info);
  info.progress = &progress;
  info.mem->max_memory_to_use = kMaxDecoderBytes;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const ImageSize declared{static_cast<int>(info.image_width),
                           static_cast<int>(info.image_height)};
  if (!job.Admit(declared) || job.sizeOnly)
    return true;
  if (CoefficientBytes(info) > kMaxDecoderBytes) {
    job.problem = "too costly to decode (more than " +
                  std::to_string(kMaxDecoderBytes >> 20) +
                  " MiB for the decoder)";
    return true;
  }
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  if (int(info.output_width) != job.size.width ||
      int(info.output_height) != job.size.height ||
      info.output_components != 4) {
    std::snprintf(errors.message, sizeof errors.message,
                  "an unexpected output size");
    return false;
  }
  job.image = {job.size.width, job.size.height, {}};
  job.image.pixels.resize(size_t(job.size.width) * job.size.height * 4);
  rows.resize(size_t(job.size.height));
  for (size_t y = 0; y < rows.size(); ++y)
    rows[y] = job.image.pixels.data() + y * size_t(job.size.width) * 4;
  while (info.output_scanline < info.output_height) {
    const JDIMENSION at = info.output_scanline;
    if (jpeg_read_scanlines(&info, &rows[at], info.output_height - at) == 0) {
      std::snprintf(errors.message, sizeof errors.message, "no more lines");
      return false;
    }
  }
  return true;
}

} // namespace

bool DecodeJpeg(std::string_view bytes, DecodeJob &job) {
  jpeg_decompress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnError;
  errors.manager.output_message = OnMessage;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnProgress;
  std::vector<JSAMPROW> rows;
  const bool read = Run(info, errors, progress, bytes, job, rows);
  jpeg_destroy_decompress(&info);
  if (!job.problem.empty())
    return false;
  if (!read) {
    job.image = {};
    return job.Broken("JPEG", errors.message);
  }
  return true;
}
