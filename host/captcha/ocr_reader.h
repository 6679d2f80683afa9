// What plghost and the OCR module share: the engines by name, the reader
// each gives, and the module's one entry point.
#ifndef PLGHOST_OCR_READER_H
#define PLGHOST_OCR_READER_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

enum class OcrEngine {
  kCnn,       // the trained network (captcha.onnx), read through OpenCV
  kTesseract, // Tesseract with cleaning steps tuned on bitmap-font captchas
};

class CaptchaReader {
public:
  virtual ~CaptchaReader() = default;
  // The code in the image at imagePath; empty, with error set, when nothing
  // that can be a code was read. Codes among rejected (turned down by the
  // service for the same link) are not given again: the reader's next best
  // reading is, when it has one.
  virtual std::string Read(const std::string &imagePath, std::string &error,
                           const std::vector<std::string> &rejected = {}) = 0;
};

// The OCR module's one export, named kOcrModuleEntry: MakeEngineReader's
// reader, released to the caller.
using OcrModuleEntry = CaptchaReader *(*)(OcrEngine engine,
                                          const std::filesystem::path &model,
                                          const std::string &characters,
                                          std::size_t length,
                                          std::string &note);
inline constexpr char kOcrModuleEntry[] = "PlghostMakeOcrReader";

#endif
