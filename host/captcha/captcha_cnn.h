// The trained captcha reader: small convolutional networks that score each
// column of the captcha for every character (CTC), run with OpenCV's DNN
// module. A model file holds one network or several trained side by side,
// whose readings are weighed together. The model and how it was trained are
// in ocr/.
#ifndef PLGHOST_CAPTCHA_CNN_H
#define PLGHOST_CAPTCHA_CNN_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "captcha/ocr_reader.h"

// The characters the model reads, in the order of its classes after the
// blank (class 0).
constexpr std::string_view kModelSymbols =
    "0123456789abcdefghijklmnopqrstuvwxyz";

// Log probabilities of each class (the blank, then kModelSymbols) for each
// column, left to right: logProb[column * classes + class].
struct ColumnScores {
  int classes = 0, columns = 0;
  std::vector<float> logProb;
};

// The codes the scores spell, best first, at most most of them: the most
// likely reading of exactly length characters (any number when 0), each
// one of allowed (model symbols; empty: all), then that reading with one
// character changed, the least unlikely change first. Empty when no reading
// of that length fits in the columns.
std::vector<std::string> CtcReadings(const ColumnScores &scores,
                                     std::string_view allowed,
                                     std::size_t length, std::size_t most);

// The log likelihood of code under scores: every way its characters can
// lie over the columns, with blanks between and around them, added up.
// Minus infinity when code does not fit in the columns or holds a character
// the model does not read.
double CtcLogLikelihood(const ColumnScores &scores, std::string_view code);

// The codes that networks trained apart read, best first, at most most of
// them: each network's CtcReadings, ranked by the sum of their log
// likelihoods under every network. A code one network misreads is seldom
// what the others find likely.
std::vector<std::string> JointReadings(const std::vector<ColumnScores> &nets,
                                       std::string_view allowed,
                                       std::size_t length, std::size_t most);

class CnnReader : public CaptchaReader {
public:
  // The reader of the model at path for codes of characters (empty: any)
  // and length (0: any); null, with error set, when the model cannot be
  // loaded or does not answer as a captcha model does.
  static std::unique_ptr<CnnReader> Load(const std::string &path,
                                         const std::string &characters,
                                         std::size_t length,
                                         std::string &error);
  ~CnnReader() override;

  std::string Read(const std::string &imagePath, std::string &error,
                   const std::vector<std::string> &rejected = {}) override;

private:
  CnnReader() = default;
  // The scores of each network of the model for input.
  bool Scores(const std::vector<float> &input, std::vector<ColumnScores> &nets,
              std::string &error);

  struct Model; // OpenCV's network, kept out of this header
  std::unique_ptr<Model> model_;
  std::string allowed_;    // model symbols the codes are made of
  std::string characters_; // the plug-in's spelling of each of allowed_
  std::size_t length_ = 0;
};

#endif
