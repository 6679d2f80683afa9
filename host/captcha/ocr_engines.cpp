#include "captcha/ocr_engines.h"

#include "captcha/captcha_cnn.h"
#include "captcha/captcha_ocr.h"

std::unique_ptr<CaptchaReader>
MakeEngineReader(OcrEngine engine, const std::filesystem::path &model,
                 const std::string &characters, std::size_t length,
                 std::string &note) {
  note.clear();
  if (engine == OcrEngine::kCnn) {
    std::unique_ptr<CnnReader> reader =
        CnnReader::Load(model.string(), characters, length, note);
    if (reader)
      return reader;
    note += "; reading captchas with Tesseract";
  }
  return std::make_unique<TesseractReader>(characters, length);
}
