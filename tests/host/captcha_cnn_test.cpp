// The trained captcha reader: decoding the model's column scores, reading
// captchas of every style with known codes (tests/fixtures/captchas for the
// bitmap style; tests/fixtures/captcha-styles/<style>, made with
// `plgsim-captchas --style STYLE --count 10 --seed 2`), what happens
// with a model that is missing or broken, and the OCR module the engines
// are loaded from.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "captcha/captcha_alphabets.h"
#include "captcha/captcha_cnn.h"
#include "captcha/captcha_input.h"
#include "captcha/captcha_ocr.h"
#include "captcha/captcha_reader.h"
#include "captcha/ocr_engines.h"
#include "plugin_library.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Scores whose columns each favour one label: '-' the blank, else a
// symbol; a second label after '/' gets the rest of that column's weight.
ColumnScores ScoresOf(const std::vector<std::string> &columns) {
  ColumnScores s;
  s.classes = int(kModelSymbols.size()) + 1;
  s.columns = int(columns.size());
  s.logProb.assign(std::size_t(s.classes) * s.columns, std::log(1e-4f));
  const auto index = [](char c) {
    return c == '-' ? 0 : int(kModelSymbols.find(c)) + 1;
  };
  for (int t = 0; t < s.columns; ++t) {
    float *lp = &s.logProb[std::size_t(t) * s.classes];
    const std::string &label = columns[t];
    lp[index(label[0])] = std::log(label.size() > 2 ? 0.6f : 0.99f);
    if (label.size() > 2)
      lp[index(label[2])] = std::log(0.39f);
  }
  return s;
}

// Every reading is different and of the length asked.
void ExpectDistinctOfLength(const std::vector<std::string> &readings,
                            std::size_t length) {
  for (std::size_t i = 0; i < readings.size(); ++i) {
    EXPECT_EQ(readings[i].size(), length);
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_NE(readings[i], readings[j]);
  }
}

TEST(CtcReadings, Cases) {
  const struct {
    std::vector<std::string> columns;
    std::string allowed;
    std::size_t length;
    std::string first; // empty: no reading
  } cases[] = {
      // Repeats are one character; a blank between makes two.
      {{"1", "1", "-", "2", "2"}, "", 0, "12"},
      {{"1", "-", "1", "-", "2"}, "", 0, "112"},
      // The length asked for wins over the likelier shorter reading: the
      // second choice of a column gives the missing character.
      {{"1", "1", "-", "2", "-/3"}, "", 3, "123"},
      // Characters that are not allowed are never read.
      {{"a", "-", "b/8", "-", "c"}, "0123456789ac", 3, "a8c"},
      {{"a", "-", "b", "-"}, "0123456789", 0, ""},
      // Two equal characters need a blank between them.
      {{"1", "-", "1"}, "", 2, "11"},
      {{"1", "1"}, "1", 2, ""},
      // More characters than columns.
      {{"1", "2"}, "", 3, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first.empty() ? "(none)" : c.first);
    const std::vector<std::string> readings =
        CtcReadings(ScoresOf(c.columns), c.allowed, c.length, 5);
    if (c.first.empty()) {
      EXPECT_TRUE(readings.empty()) << readings.front();
    } else {
      ASSERT_FALSE(readings.empty());
      EXPECT_EQ(readings.front(), c.first);
    }
  }
}

TEST(CtcReadings, NextReadingsChangeTheLeastSureCharacterFirst) {
  // The middle character is 8 or 3; the others are sure.
  const std::vector<std::string> readings =
      CtcReadings(ScoresOf({"1", "-", "8/3", "-", "5"}), "0123456789", 3, 4);
  ASSERT_EQ(readings.size(), 4u);
  EXPECT_EQ(readings[0], "185");
  EXPECT_EQ(readings[1], "135");
  ExpectDistinctOfLength(readings, 3);
}

// Every labelling of the columns with the blank and code's characters that
// collapses to code, their probabilities added.
double LikelihoodByEveryPath(const ColumnScores &s, const std::string &code) {
  std::vector<int> labels = {0};
  for (const char c : code) {
    const int label = int(kModelSymbols.find(c)) + 1;
    if (std::find(labels.begin(), labels.end(), label) == labels.end())
      labels.push_back(label);
  }
  double sum = 0;
  std::vector<std::size_t> path(std::size_t(s.columns), 0);
  for (;;) {
    std::string spelt;
    double logProb = 0;
    for (int t = 0, previous = 0; t < s.columns; ++t) {
      const int label = labels[path[std::size_t(t)]];
      logProb += s.logProb[std::size_t(t) * s.classes + label];
      if (label != 0 && label != previous)
        spelt += kModelSymbols[std::size_t(label - 1)];
      previous = label;
    }
    if (spelt == code)
      sum += std::exp(logProb);
    std::size_t t = 0;
    while (t < path.size() && ++path[t] == labels.size())
      path[t++] = 0;
    if (t == path.size())
      return std::log(sum);
  }
}

TEST(CtcLogLikelihood, AddsUpEveryPathThatSpellsTheCode) {
  // Columns that lean two ways, so that many paths count.
  const ColumnScores scores =
      ScoresOf({"1/-", "-/1", "2/1", "2/-", "-/2", "1/2", "-/1"});
  for (const std::string code : {"12", "121", "11", "2", "1221", "112"}) {
    SCOPED_TRACE(code);
    EXPECT_NEAR(CtcLogLikelihood(scores, code),
                LikelihoodByEveryPath(scores, code), 1e-4);
  }
}

TEST(CtcLogLikelihood, ImpossibleCodes) {
  const ColumnScores scores = ScoresOf({"1", "-", "1"});
  // Two equal characters take three columns; three take five.
  EXPECT_TRUE(std::isfinite(CtcLogLikelihood(scores, "11")));
  EXPECT_EQ(CtcLogLikelihood(scores, "111"), -INFINITY);
  EXPECT_EQ(CtcLogLikelihood(scores, "1234"), -INFINITY);
  EXPECT_EQ(CtcLogLikelihood(scores, "1A"), -INFINITY);
  EXPECT_EQ(CtcLogLikelihood(ColumnScores{}, "1"), -INFINITY);
}

TEST(JointReadings, TheNetworksTogetherOutweighOneThatIsUnsure) {
  // The first network reads 185 and barely prefers 8 to 3; the second is
  // sure of 3, over other columns: networks trained apart need not place a
  // character alike, which is why their likelihoods are added, not their
  // columns.
  const std::vector<ColumnScores> nets = {ScoresOf({"1", "-", "8/3", "-", "5"}),
                                          ScoresOf({"1", "1", "3", "-", "5"})};
  const std::vector<std::string> joint =
      JointReadings(nets, "0123456789", 3, 4);
  ASSERT_EQ(joint.size(), 4u);
  EXPECT_EQ(joint[0], "135");
  EXPECT_EQ(joint[1], "185");
  ExpectDistinctOfLength(joint, 3);
  // Alone, or weighed with itself, the first network reads 185.
  EXPECT_EQ(JointReadings({nets[0]}, "0123456789", 3, 1),
            std::vector<std::string>{"185"});
  EXPECT_EQ(JointReadings({nets[0], nets[0]}, "0123456789", 3, 1),
            std::vector<std::string>{"185"});
  // No network fits the length: nothing.
  EXPECT_TRUE(JointReadings(nets, "0123456789", 7, 4).empty());
}

struct Fixture {
  std::string path, code;
};

std::vector<Fixture> FixturesIn(const fs::path &dir,
                                const std::string &service) {
  std::vector<Fixture> fixtures;
  for (const auto &entry : fs::directory_iterator(dir)) {
    const std::string stem = entry.path().stem().string();
    if (stem.rfind(service + "-", 0) == 0)
      fixtures.push_back(
          {entry.path().string(), stem.substr(service.size() + 1)});
  }
  return fixtures;
}

std::unique_ptr<CnnReader> LoadFor(const std::string &plugin) {
  const CaptchaAlphabet *alphabet = FindCaptchaAlphabet(plugin);
  std::string error;
  std::unique_ptr<CnnReader> reader =
      alphabet
          ? CnnReader::Load(PLG_OCR_MODEL, std::string(alphabet->characters),
                            alphabet->length, error)
          : nullptr;
  EXPECT_TRUE(reader) << plugin << ": " << error;
  return reader;
}

TEST(CnnReader, ReadsCaptchasOfEveryStyle) {
  // Bars below what the committed model reads: it must not get worse
  // unnoticed. The fonts and distortions of heldout (plgsim's) and foreign
  // (the measuring set's) were never trained on.
  const struct {
    std::string style; // bitmap: the first fixtures' folder
    std::string service, plugin;
    int atLeast, of;
  } cases[] = {
      {"bitmap", "tessivo", "TessivoLink", 19, 20},
      {"bitmap", "kalvora", "KalvoraLink", 19, 20},
      {"ttf", "tessivo", "TessivoLink", 9, 10},
      {"ttf", "kalvora", "KalvoraLink", 9, 10},
      {"wavy", "tessivo", "TessivoLink", 9, 10},
      {"wavy", "kalvora", "KalvoraLink", 9, 10},
      {"heldout", "tessivo", "TessivoLink", 9, 10},
      {"heldout", "kalvora", "KalvoraLink", 8, 10},
      {"foreign", "tessivo", "TessivoLink", 41, 42},
      {"foreign", "kalvora", "KalvoraLink", 40, 42},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.style + " " + c.plugin);
    const fs::path dir = c.style == "bitmap"
                             ? fs::path(PLG_CAPTCHA_FIXTURES)
                             : fs::path(PLG_CAPTCHA_STYLE_FIXTURES) / c.style;
    const std::vector<Fixture> fixtures = FixturesIn(dir, c.service);
    ASSERT_EQ(int(fixtures.size()), c.of);
    std::unique_ptr<CnnReader> reader = LoadFor(c.plugin);
    ASSERT_TRUE(reader);
    int read = 0;
    std::string misread;
    for (const Fixture &f : fixtures) {
      std::string error;
      const std::string code = reader->Read(f.path, error);
      if (code == f.code)
        ++read;
      else
        misread += " " + f.code + "->" + (code.empty() ? error : code);
    }
    EXPECT_GE(read, c.atLeast) << "misread:" << misread;
  }
}

TEST(CnnReader, GivesTheNextReadingForARejectedCode) {
  std::unique_ptr<CnnReader> reader = LoadFor("TessivoLink");
  ASSERT_TRUE(reader);
  const Fixture f = FixturesIn(PLG_CAPTCHA_FIXTURES, "tessivo").front();
  std::string error;
  const std::string first = reader->Read(f.path, error);
  ASSERT_EQ(first.size(), 4u) << error;
  const std::string second = reader->Read(f.path, error, {first});
  EXPECT_EQ(second.size(), 4u) << error;
  EXPECT_NE(second, first);
  EXPECT_EQ(second.find_first_not_of("0123456789"), std::string::npos);
}

TEST(CnnReader, WeighsTheNetworksOfAModelTogether) {
  // Models whose scores do not look at the picture
  // (tests/fixtures/models/make-spelling.py): one network reads 1854, barely
  // surer of its 8 than of 3; the second model adds a network sure of 1354.
  const struct {
    std::string model;
    std::vector<std::string> rejected;
    std::string code;
  } cases[] = {
      {"one-network.onnx", {}, "1854"},
      {"one-network.onnx", {"1854"}, "1354"},
      {"two-networks.onnx", {}, "1354"},
      {"two-networks.onnx", {"1354"}, "1854"},
  };
  const std::vector<Fixture> captchas =
      FixturesIn(PLG_CAPTCHA_FIXTURES, "tessivo");
  ASSERT_FALSE(captchas.empty());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model + " " + c.code);
    std::string error;
    std::unique_ptr<CnnReader> reader =
        CnnReader::Load(std::string(PLG_MODEL_FIXTURES) + "/" + c.model,
                        "0123456789", 4, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->Read(captchas.front().path, error, c.rejected), c.code)
        << error;
  }
}

TEST(CnnReader, NoCodeFromWhatIsNoCaptcha) {
  TempDir dir;
  WriteFile(dir / "text.gif", "<html>Service unavailable</html>");
  WriteFile(dir / "empty.gif", "");
  // GIF's header declaring 65535 x 32767 pixels.
  WriteFile(dir / "huge.gif",
            std::string("GIF89a\xff\xff\xff\x7f\x00\x00\x00", 13));
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir / "missing.gif", "cannot read the image"},
      {dir / "empty.gif", "cannot read the image"},
      {dir / "text.gif", "not an image"},
      {dir / "huge.gif", "pixels"},
  };
  std::unique_ptr<CnnReader> reader = LoadFor("KalvoraLink");
  ASSERT_TRUE(reader);
  for (const auto &c : cases) {
    std::string error;
    EXPECT_EQ(reader->Read(c.path, error), "") << c.path;
    EXPECT_NE(error.find(c.error), std::string::npos)
        << c.path << ": " << error;
  }
}

TEST(MakeEngineReader, ModelThatCannotBeLoadedFallsBackToTesseract) {
  TempDir dir;
  std::string model;
  {
    std::ifstream in(PLG_OCR_MODEL, std::ios::binary);
    model.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(model.size(), 1000u);
  WriteFile(dir / "cut.onnx", model.substr(0, model.size() / 2));
  WriteFile(dir / "text.onnx", "not a model\n");
  WriteFile(dir / "empty.onnx", "");
  const struct {
    fs::path model;
    std::string note; // empty: the network reads
  } cases[] = {
      {PLG_OCR_MODEL, ""},
      {dir / "missing.onnx", "cannot be opened"},
      {dir / "cut.onnx", "model"},
      {dir / "text.onnx", "model"},
      {dir / "empty.onnx", "model"},
      {dir.path(), "model"}, // a folder
      {PLG_MODEL_FIXTURES "/other-size.onnx",
       "is made for pictures of another size than 120 x 40 pixels"},
  };
  const Fixture f = FixturesIn(PLG_CAPTCHA_FIXTURES, "tessivo").front();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model.string());
    std::string note;
    std::unique_ptr<CaptchaReader> reader =
        MakeEngineReader(OcrEngine::kCnn, c.model, "0123456789", 4, note);
    ASSERT_TRUE(reader);
    if (c.note.empty()) {
      EXPECT_EQ(note, "");
      EXPECT_NE(dynamic_cast<CnnReader *>(reader.get()), nullptr);
    } else {
      EXPECT_NE(note.find(c.note), std::string::npos) << note;
      EXPECT_NE(note.find("Tesseract"), std::string::npos) << note;
      EXPECT_NE(dynamic_cast<TesseractReader *>(reader.get()), nullptr);
    }
    // Whichever reads, it reads.
    std::string error;
    EXPECT_EQ(reader->Read(f.path, error), f.code) << error;
  }
  // Tesseract when asked for, whatever the model.
  std::string note;
  EXPECT_NE(dynamic_cast<TesseractReader *>(
                MakeEngineReader(OcrEngine::kTesseract, PLG_OCR_MODEL,
                                 "0123456789", 4, note)
                    .get()),
            nullptr);
  EXPECT_EQ(note, "");
}

// plghost itself reads captchas through the OCR module, loaded at the first
// reader made.
TEST(OcrModule, ReadersComeFromTheModule) {
  SetOcrModule(PLG_OCR_MODULE);
  const Fixture f = FixturesIn(PLG_CAPTCHA_FIXTURES, "tessivo").front();
  const struct {
    OcrEngine engine;
    fs::path model;
    std::string note; // empty: none
  } cases[] = {
      {OcrEngine::kCnn, PLG_OCR_MODEL, ""},
      {OcrEngine::kTesseract, PLG_OCR_MODEL, ""},
      {OcrEngine::kCnn, "/nonexistent/captcha.onnx", "Tesseract"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model.string());
    std::string note = "stale";
    std::unique_ptr<CaptchaReader> reader =
        MakeCaptchaReader(c.engine, c.model, "0123456789", 4, note);
    ASSERT_TRUE(reader);
    if (c.note.empty())
      EXPECT_EQ(note, "");
    else
      EXPECT_NE(note.find(c.note), std::string::npos) << note;
    std::string error;
    EXPECT_EQ(reader->Read(f.path, error), f.code) << error;
  }
}

TEST(OcrModule, ModuleThatCannotBeLoadedReadsNothingAndSaysWhy) {
  TempDir dir;
  WriteFile(dir / "text.so", "not a library\n");
  const Fixture f = FixturesIn(PLG_CAPTCHA_FIXTURES, "tessivo").front();
  const struct {
    fs::path module;
    std::string error;
  } cases[] = {
      {dir / "missing.so", "cannot be loaded"},
      {dir / "text.so", "cannot be loaded"},
      {"", "not told where"},
      // A library, but not the OCR module: a plug-in.
      {PluginPath("TessivoLink"), "is no OCR module"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.module.string());
    SetOcrModule(c.module);
    std::string note;
    // The model cannot be tried without the module: nothing to say of it.
    EXPECT_EQ(UsableOcrEngine(OcrEngine::kCnn, PLG_OCR_MODEL, note),
              OcrEngine::kCnn);
    EXPECT_EQ(note, "");
    for (OcrEngine engine : {OcrEngine::kCnn, OcrEngine::kTesseract}) {
      std::unique_ptr<CaptchaReader> reader =
          MakeCaptchaReader(engine, PLG_OCR_MODEL, "0123456789", 4, note);
      ASSERT_TRUE(reader);
      EXPECT_EQ(note, "");
      // Every read says why, on one line.
      for (int read = 0; read < 2; ++read) {
        std::string error;
        EXPECT_EQ(reader->Read(f.path, error), "");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      }
    }
  }
  SetOcrModule(PLG_OCR_MODULE);
}

TEST(OcrModule, ModelThatCannotBeLoadedIsSaidOnce) {
  SetOcrModule(PLG_OCR_MODULE);
  TempDir dir;
  const fs::path broken = dir / "broken.onnx";
  WriteFile(broken, "not a model\n");
  std::string note;
  EXPECT_EQ(UsableOcrEngine(OcrEngine::kCnn, broken, note),
            OcrEngine::kTesseract);
  EXPECT_NE(note.find("the captcha model " + broken.string()),
            std::string::npos)
      << note;
  EXPECT_NE(note.find("; reading captchas with Tesseract"), std::string::npos)
      << note;
  // Every session after the first reads with Tesseract, told nothing more.
  EXPECT_EQ(UsableOcrEngine(OcrEngine::kCnn, broken, note),
            OcrEngine::kTesseract);
  EXPECT_EQ(note, "");
  EXPECT_EQ(UsableOcrEngine(OcrEngine::kCnn, PLG_OCR_MODEL, note),
            OcrEngine::kCnn);
  EXPECT_EQ(note, "");
  EXPECT_EQ(UsableOcrEngine(OcrEngine::kTesseract, broken, note),
            OcrEngine::kTesseract);
  EXPECT_EQ(note, "");
}

TEST(ScaleArea, KeepsMeansAndEdges) {
  // A 4x2 picture halved each way: each output pixel is the mean of a 2x2
  // block.
  GreyImage image{4, 2, {0, 100, 200, 255, 0, 100, 200, 255}};
  const GreyImage half = ScaleArea(image, 2, 1);
  EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{50, 228}));
  // Enlarged, every pixel takes its source pixel's value.
  const GreyImage twice = ScaleArea(GreyImage{2, 1, {10, 240}}, 4, 2);
  EXPECT_EQ(twice.pixels,
            (std::vector<std::uint8_t>{10, 10, 240, 240, 10, 10, 240, 240}));
}

TEST(CropMargin, CutsTheShareFromEachSideAndKeepsAPixel) {
  // 10 x 4, each pixel its own value: x + 10 y.
  GreyImage image{10, 4, {}};
  for (int i = 0; i < 40; ++i)
    image.pixels.push_back(std::uint8_t(i));
  const struct {
    double share;
    int width, height;
    std::uint8_t first;
  } cases[] = {
      {0.0, 10, 4, 0},  // nothing cut
      {0.1, 8, 4, 1},   // one column each side; a tenth of 4 rows is none
      {0.25, 6, 2, 12}, // two columns and one row each side
      {0.6, 2, 2, 14},  // more than half: the middle is kept
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.share);
    const GreyImage middle = CropMargin(image, c.share);
    ASSERT_EQ(middle.width, c.width);
    ASSERT_EQ(middle.height, c.height);
    ASSERT_EQ(middle.pixels.size(), std::size_t(c.width * c.height));
    EXPECT_EQ(middle.pixels.front(), c.first);
    // Rows stay whole: the last pixel is the first's row and column moved.
    EXPECT_EQ(middle.pixels.back(),
              c.first + (c.height - 1) * 10 + c.width - 1);
  }
  const GreyImage one = CropMargin(GreyImage{1, 1, {7}}, 0.4);
  EXPECT_EQ(one.pixels, std::vector<std::uint8_t>{7});
}

} // namespace
