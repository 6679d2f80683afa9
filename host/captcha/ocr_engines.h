// The OCR engines themselves, built into the OCR module (and into the tests
// of the engines); plghost reaches them through MakeCaptchaReader only.
#ifndef PLGHOST_OCR_ENGINES_H
#define PLGHOST_OCR_ENGINES_H

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "captcha/ocr_reader.h"

// MakeCaptchaReader's work, done where the engines are linked.
std::unique_ptr<CaptchaReader>
MakeEngineReader(OcrEngine engine, const std::filesystem::path &model,
                 const std::string &characters, std::size_t length,
                 std::string &note);

#endif
