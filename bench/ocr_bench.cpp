// Time to read one captcha with each OCR engine, from the file to the code:
// decoding, preparing and the model (or Tesseract's steps). Captchas of the
// tests' fixtures, one of each style.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "captcha/captcha_cnn.h"
#include "captcha/captcha_ocr.h"

namespace fs = std::filesystem;

namespace {

std::string FirstTessivoCaptcha(const fs::path &dir) {
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("tessivo-", 0) == 0)
      return entry.path().string();
  }
  return {};
}

std::string CaptchaOfStyle(const std::string &style) {
  return FirstTessivoCaptcha(
      style == "bitmap" ? fs::path(PLG_CAPTCHA_FIXTURES)
                        : fs::path(PLG_CAPTCHA_STYLE_FIXTURES) / style);
}

void Read(benchmark::State &state, CaptchaReader &reader,
          const std::string &style) {
  const std::string path = CaptchaOfStyle(style);
  if (path.empty()) {
    state.SkipWithError(("no captcha of style " + style).c_str());
    return;
  }
  // Timed whether or not the engine reads a code there: 1 when it does.
  std::string error;
  state.counters["code"] = reader.Read(path, error).empty() ? 0 : 1;
  for (auto _ : state) {
    std::string code = reader.Read(path, error);
    benchmark::DoNotOptimize(code);
  }
}

void BM_CnnRead(benchmark::State &state, const std::string &style) {
  std::string error;
  std::unique_ptr<CnnReader> reader =
      CnnReader::Load(PLG_OCR_MODEL, "0123456789", 4, error);
  if (!reader) {
    state.SkipWithError(error.c_str());
    return;
  }
  Read(state, *reader, style);
}

void BM_TesseractRead(benchmark::State &state, const std::string &style) {
  TesseractReader reader("0123456789", 4);
  Read(state, reader, style);
}

} // namespace

BENCHMARK_CAPTURE(BM_CnnRead, bitmap, "bitmap")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CnnRead, wavy, "wavy")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TesseractRead, bitmap, "bitmap")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TesseractRead, wavy, "wavy")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
