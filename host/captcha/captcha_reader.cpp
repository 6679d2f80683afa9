#include "captcha/captcha_reader.h"

#include "captcha/captcha_cnn.h"
#include "captcha/captcha_ocr.h"

std::unique_ptr<CaptchaReader>
MakeCaptchaReader(OcrEngine engine, const std::filesystem::path &model,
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

std::filesystem::path DefaultOcrModel(const std::filesystem::path &exe,
                                      const std::filesystem::path &installedRel,
                                      const std::filesystem::path &buildExe,
                                      const std::filesystem::path &buildModel) {
  std::error_code error;
  if (!exe.empty() && !buildExe.empty() &&
      std::filesystem::equivalent(exe, buildExe, error) && !error)
    return buildModel;
  return (exe.parent_path() / installedRel).lexically_normal();
}
