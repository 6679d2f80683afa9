// Reading a captcha's code by machine: the readers plghost has, and the one
// to use.
#ifndef PLGHOST_CAPTCHA_READER_H
#define PLGHOST_CAPTCHA_READER_H

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "captcha/ocr_reader.h"

// A reader of engine for codes of characters (empty: any) and length (0: any
// number). A network whose model cannot be loaded gives Tesseract's reader,
// with note saying why; note stays empty otherwise. The engines are in the
// OCR module (SetOcrModule), loaded by the first call: a module that cannot
// be loaded gives a reader that reads nothing and says why on every Read.
std::unique_ptr<CaptchaReader>
MakeCaptchaReader(OcrEngine engine, const std::filesystem::path &model,
                  const std::string &characters, std::size_t length,
                  std::string &note);

// The engine to read with: engine, or Tesseract when it is the network and
// model cannot be loaded. The model is tried once a process, so that note
// says why the first time only and stays empty after (and when the module
// itself cannot be loaded: its readers say so).
OcrEngine UsableOcrEngine(OcrEngine engine, const std::filesystem::path &model,
                          std::string &note);

// Where the OCR module is (OpenCV and Tesseract are large, and most runs
// read no captcha, so they load only when one is to be read); set before
// the first reader is made.
void SetOcrModule(const std::filesystem::path &path);

// The model file used without --ocr-model: the source tree's when exe is
// the build tree's binary, else installedRel from exe's folder.
std::filesystem::path DefaultOcrModel(const std::filesystem::path &exe,
                                      const std::filesystem::path &installedRel,
                                      const std::filesystem::path &buildExe,
                                      const std::filesystem::path &buildModel);

// The OCR module likewise: the build tree's for the build tree's binary,
// else installedRel from exe's folder.
std::filesystem::path
DefaultOcrModule(const std::filesystem::path &exe,
                 const std::filesystem::path &installedRel,
                 const std::filesystem::path &buildExe,
                 const std::filesystem::path &buildModule);

#endif
