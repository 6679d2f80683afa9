#include "captcha.h"

#include <chafa.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "captcha_command.h"

namespace {

std::string FirstLine(const std::string &text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

} // namespace

bool IsImage(const std::string &path, std::string &error) {
  int width = 0, height = 0, channels = 0;
  if (stbi_info(path.c_str(), &width, &height, &channels) == 0) {
    error = "the captcha image " + path + " is not an image (" +
            stbi_failure_reason() + ")";
    return false;
  }
  return true;
}

std::string DrawImage(const std::string &imagePath, int maxColumns,
                      std::string &error) {
  int width = 0, height = 0, channels = 0;
  unsigned char *pixels =
      stbi_load(imagePath.c_str(), &width, &height, &channels, 4);
  if (pixels == nullptr) {
    error = "the captcha is not an image (" +
            std::string(stbi_failure_reason()) + ")";
    return {};
  }
  gint columns = maxColumns, rows = 0;
  chafa_calc_canvas_geometry(width, height, &columns, &rows, 0.5f, TRUE, FALSE);
  ChafaCanvasConfig *config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, columns, rows);
  const char *colorTerm = std::getenv("COLORTERM");
  const bool truecolor = colorTerm && (std::string(colorTerm) == "truecolor" ||
                                       std::string(colorTerm) == "24bit");
  chafa_canvas_config_set_canvas_mode(
      config,
      truecolor ? CHAFA_CANVAS_MODE_TRUECOLOR : CHAFA_CANVAS_MODE_INDEXED_240);
  ChafaCanvas *canvas = chafa_canvas_new(config);
  chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, pixels,
                               width, height, width * 4);
  GString *text = chafa_canvas_print(canvas, nullptr);
  std::string drawn(text->str, text->len);
  g_string_free(text, TRUE);
  chafa_canvas_unref(canvas);
  chafa_canvas_config_unref(config);
  stbi_image_free(pixels);
  return drawn;
}

std::optional<std::string> AskCaptcha(const CaptchaSettings &settings,
                                      const std::string &pluginName,
                                      const std::string &imagePath,
                                      std::string &error) {
  if (!settings.command.empty()) {
    return RunCaptchaCommand(settings.command, pluginName, imagePath,
                             settings.commandTimeout, error);
  }
  if (!settings.terminal) {
    error = "no terminal to show the captcha on; use --captcha-cmd";
    return std::nullopt;
  }
  // One captcha at a time on the terminal, whatever runs in parallel.
  static std::mutex terminal;
  std::lock_guard<std::mutex> lock(terminal);
  const std::string drawn = DrawImage(imagePath, 60, error);
  if (drawn.empty())
    return std::nullopt;
  std::cerr << drawn << "\x1b[0m\n"
            << pluginName << ": type the code shown above: " << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) {
    error = "no code was typed";
    return std::nullopt;
  }
  return FirstLine(line);
}
