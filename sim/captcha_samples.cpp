// plgsim-captchas: captcha images exactly as plgsim serves them, with known
// codes in their file names, for testing and measuring captcha readers
// without a server.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>

#include "captcha_image.h"
#include "sessions.h"

int main(int argc, char **argv) {
  CLI::App app{"Writes captcha images drawn as plgsim draws them into DIR, "
               "named <service>-<code>.gif"};
  std::string dir;
  int count = 20;
  std::uint64_t seed = 1;
  app.add_option("DIR", dir, "Where the images go")->required();
  app.add_option("--count", count, "Images per service")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--seed", seed, "The same seed draws the same images")
      ->capture_default_str();
  std::string styleName = "bitmap";
  app.add_option("--style", styleName,
                 "bitmap, ttf, wavy, mixed or heldout (see plgsim "
                 "--captcha-style)")
      ->check(CLI::IsMember({"bitmap", "ttf", "wavy", "mixed", "heldout"}))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  const CaptchaStyle style = *CaptchaStyleNamed(styleName);
  if (std::string error; !CaptchaFontsInstalled(style, error)) {
    std::cerr << "plgsim-captchas: " << error << "\n";
    return 1;
  }

  const struct {
    const char *name;
    Service service;
  } services[] = {{"tessivo", Service::kTessivo},
                  {"kalvora", Service::kKalvora}};
  std::mt19937_64 random(seed);
  std::filesystem::create_directories(dir);
  for (const auto &s : services) {
    // Distinct codes: the code is the file's name.
    std::set<std::string> codes;
    while (codes.size() < static_cast<std::size_t>(count)) {
      const std::string code = RandomCaptchaCode(s.service, random);
      if (!codes.insert(code).second)
        continue;
      const std::string path = (std::filesystem::path(dir) /
                                (std::string(s.name) + "-" + code + ".gif"))
                                   .string();
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << DrawCaptchaGif(code, random(), style);
      if (!out) {
        std::cerr << "plgsim-captchas: cannot write " << path << "\n";
        return 1;
      }
    }
  }
  return 0;
}
