// captcha-measure: how well a reader reads the measuring set, per family.
// For each distortion family and each service, captchas of the measuring
// font families in turn, read as plghost reads them (the plug-in's
// characters and code length); a misread code gets the same code drawn
// anew, read with the turned-down readings excluded, as plgsim does after
// a wrong code.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "captcha/captcha_alphabets.h"
#include "captcha/captcha_cnn.h"
#include "captcha/captcha_image.h"
#include "captcha/captcha_ocr.h"
#include "captcha_image.h"
#include "drawn_captchas.h"
#include "sessions.h"

namespace fs = std::filesystem;

using namespace ocr;

namespace {

struct Tally {
  int first = 0, within = 0, all = 0;
};

std::string Share(int n, int of) {
  std::ostringstream s;
  s << n << "/" << of << " (" << std::fixed << std::setprecision(1)
    << (of ? 100.0 * n / of : 0) << "%)";
  return s.str();
}

const char *Extension(const std::string &bytes) {
  switch (SniffImageFormat(bytes).value_or(ImageFormat::kJpeg)) {
  case ImageFormat::kGif:
    return ".gif";
  case ImageFormat::kPng:
    return ".png";
  case ImageFormat::kJpeg:
    break;
  }
  return ".jpg";
}

void Keep(const fs::path &folder, Service service, const std::string &code,
          const std::string &bytes) {
  fs::create_directories(folder);
  const std::string name =
      (service == Service::kTessivo ? "tessivo-" : "kalvora-") + code;
  std::ofstream(folder / (name + Extension(bytes)),
                std::ios::binary | std::ios::trunc)
      << bytes;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App app{"Reads the measuring set's captchas, per distortion and font "
               "family"};
  std::string model, engine = "cnn", write;
  int count = 200, retries = 3;
  std::uint64_t seed = 7;
  std::vector<std::string> distortions = ForeignDistortions();
  app.add_option("--model", model, "The model file (cnn)");
  app.add_option("--engine", engine, "cnn or tesseract")
      ->check(CLI::IsMember({"cnn", "tesseract"}))
      ->capture_default_str();
  app.add_option("--count", count, "Captchas per distortion family and service")
      ->check(CLI::Range(1, 1'000'000))
      ->capture_default_str();
  app.add_option("--retries", retries, "New captchas after a misread code")
      ->check(CLI::Range(0, 20))
      ->capture_default_str();
  app.add_option("--seed", seed)->capture_default_str();
  app.add_option("--distortions", distortions,
                 "The families measured; plgsim's style names (heldout, "
                 "wavy, ...) measure its captchas of that style instead")
      ->delimiter(',');
  app.add_option("--write", write,
                 "Also keeps each code's first captcha in this folder, as "
                 "SERVICE-CODE.gif, .png or .jpg (test fixtures)");
  CLI11_PARSE(app, argc, argv);
  if (engine == "cnn" && model.empty()) {
    std::cerr << "captcha-measure: --model is needed for the cnn engine\n";
    return 2;
  }
  const auto isPlgsimStyle = [](const std::string &name) {
    return CaptchaStyleNamed(name).has_value();
  };
  const std::vector<std::string> missing = MissingFamilies(MeasuringFamilies());
  if (!missing.empty() &&
      !std::all_of(distortions.begin(), distortions.end(), isPlgsimStyle)) {
    std::cerr << "captcha-measure: font family " << missing.front()
              << " is not installed (scripts/deps train)\n";
    return 1;
  }
  const fs::path image = fs::temp_directory_path() /
                         ("plg-measure-" + std::to_string(getpid()) + ".img");

  // plgsim's styles apart from the measuring set's families, which alone
  // make the totals.
  std::map<std::string, Tally> byDistortion, byFont, byPlgsimStyle;
  const struct {
    const char *plugin;
    Service service;
  } services[] = {{"TessivoLink", Service::kTessivo},
                  {"KalvoraLink", Service::kKalvora}};
  std::cout << "captcha-measure: " << count
            << " captchas per family and service, --retries " << retries << ", "
            << (engine == "cnn" ? model : "tesseract") << "\n";
  for (const auto &s : services) {
    const CaptchaAlphabet *alphabet = FindCaptchaAlphabet(s.plugin);
    const std::string characters(alphabet->characters);
    std::unique_ptr<CaptchaReader> reader;
    if (engine == "cnn") {
      std::string error;
      reader = CnnReader::Load(model, characters, alphabet->length, error);
      if (!reader) {
        std::cerr << "captcha-measure: " << error << "\n";
        return 1;
      }
    } else {
      reader = std::make_unique<TesseractReader>(characters, alphabet->length);
    }
    Random random(seed);
    for (const std::string &distortion : distortions) {
      const std::optional<CaptchaStyle> plgsim = CaptchaStyleNamed(distortion);
      Tally &d =
          (plgsim ? byPlgsimStyle
                  : byDistortion)[std::string(s.plugin) + " " + distortion];
      for (int i = 0; i < count; ++i) {
        const FontFamily &family =
            MeasuringFamilies()[std::size_t(i) % MeasuringFamilies().size()];
        // Each code draws from a stream of its own: the new captchas after
        // a misread take draws, and the captchas of the codes after it must
        // not depend on what the reader read, or two readers would be
        // measured on different captchas.
        Random own(random.engine()());
        const std::string code = RandomCaptchaCode(s.service, own.engine());
        std::vector<std::string> rejected;
        int took = 0;
        for (int attempt = 0; attempt <= retries && took == 0; ++attempt) {
          const std::string bytes =
              plgsim ? DrawCaptchaGif(code, own.engine()(), *plgsim)
                     : DrawForeignCaptcha(code, distortion, family, own);
          if (bytes.empty()) {
            std::cerr << "captcha-measure: " << family.name << " cannot draw "
                      << code << "\n";
            return 1;
          }
          std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
          if (!write.empty() && attempt == 0)
            Keep(write, s.service, code, bytes);
          std::string error;
          const std::string read =
              reader->Read(image.string(), error, rejected);
          // Kalvora takes its codes in either case.
          std::string lower = read;
          for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
          if (lower == code)
            took = attempt + 1;
          else if (!read.empty())
            rejected.push_back(read);
        }
        // plgsim draws in fonts of its own.
        std::vector<Tally *> tallies = {&d};
        if (!plgsim)
          tallies.push_back(&byFont[std::string(s.plugin) + " " + family.name]);
        for (Tally *t : tallies) {
          ++t->all;
          t->first += took == 1;
          t->within += took != 0;
        }
      }
    }
  }
  fs::remove(image);

  const auto print = [&](const char *heading,
                         const std::map<std::string, Tally> &tallies) {
    if (tallies.empty())
      return;
    std::cout << heading << "\n";
    for (const auto &[name, t] : tallies)
      std::cout << "  " << std::left << std::setw(34) << name << " first try "
                << std::setw(18) << Share(t.first, t.all) << " within "
                << retries << " retries " << Share(t.within, t.all) << "\n";
  };
  print("per distortion family:", byDistortion);
  print("per plgsim style (in plgsim's fonts):", byPlgsimStyle);
  print("per font family (over every distortion family):", byFont);
  for (const auto &s : services) {
    Tally total;
    for (const auto &[name, t] : byDistortion) {
      if (name.rfind(s.plugin, 0) == 0) {
        total.first += t.first;
        total.within += t.within;
        total.all += t.all;
      }
    }
    if (total.all == 0)
      continue;
    std::cout << "all " << s.plugin << ": first try "
              << Share(total.first, total.all) << ", within " << retries
              << " retries " << Share(total.within, total.all) << "\n";
  }
  return 0;
}
