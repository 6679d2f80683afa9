// The OCR module: the engines and the libraries they need, loaded by
// plghost with dlopen when the first captcha is to be read.
#include <type_traits>

#include "captcha/ocr_engines.h"

extern "C" __attribute__((visibility("default"))) CaptchaReader *
PlghostMakeOcrReader(OcrEngine engine, const std::filesystem::path &model,
                     const std::string &characters, std::size_t length,
                     std::string &note) {
  return MakeEngineReader(engine, model, characters, length, note).release();
}

// plghost calls it through this type.
static_assert(std::is_same_v<decltype(&PlghostMakeOcrReader), OcrModuleEntry>);
