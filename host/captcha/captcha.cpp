#include "captcha/captcha.h"

#include <chafa.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "captcha/captcha_command.h"
#include "captcha/typed_line.h"
#include "core/printable.h"
#include "core/stop_signal.h"

namespace {

// A character cell's width over its height where the terminal does not
// tell its pixel size, as most do not: the common shape of a cell.
constexpr float kCellRatio = 0.5f;

struct Canvas {
  int columns, rows; // rows < 0: as the picture's shape asks
  float cellRatio;
};

// The canvas that the terminal at fd leaves for a picture of at most
// maxColumns: its width, its height less the prompt's lines, and the shape
// of its cells when it reports its size in pixels.
Canvas TerminalCanvas(int fd, int maxColumns) {
  Canvas canvas{maxColumns, -1, kCellRatio};
  winsize size{};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0)
    return canvas;
  if (size.ws_col > 0)
    canvas.columns = std::min<int>(maxColumns, size.ws_col);
  if (size.ws_row > 2)
    canvas.rows = size.ws_row - 2;
  if (size.ws_col > 0 && size.ws_row > 0 && size.ws_xpixel > 0 &&
      size.ws_ypixel > 0) {
    canvas.cellRatio = (static_cast<float>(size.ws_xpixel) / size.ws_col) /
                       (static_cast<float>(size.ws_ypixel) / size.ws_row);
  }
  return canvas;
}

// The widest drawing of a captcha at the prompt, in columns.
constexpr int kPromptColumns = 60;

struct Drawing {
  std::string text;
  bool smaller = false; // than it would be drawn with room to spare
};

Drawing Draw(const std::string &imagePath, int maxColumns, std::string &error,
             int terminal) {
  std::string problem = "not readable";
  const std::optional<std::string> bytes = ReadImageFile(imagePath);
  const std::optional<RgbaImage> image =
      bytes ? DecodeImage(*bytes, problem) : std::nullopt;
  if (!image) {
    error = "the captcha is " + problem;
    return {};
  }
  const Canvas canvas = TerminalCanvas(terminal, maxColumns);
  gint columns = canvas.columns, rows = canvas.rows;
  chafa_calc_canvas_geometry(image->width, image->height, &columns, &rows,
                             canvas.cellRatio, TRUE, FALSE);
  gint fullColumns = maxColumns, fullRows = -1;
  chafa_calc_canvas_geometry(image->width, image->height, &fullColumns,
                             &fullRows, canvas.cellRatio, TRUE, FALSE);
  ChafaCanvasConfig *config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, std::max(columns, 1),
                                   std::max(rows, 1));
  const char *colorTerm = std::getenv("COLORTERM");
  const bool truecolor = colorTerm && (std::string(colorTerm) == "truecolor" ||
                                       std::string(colorTerm) == "24bit");
  chafa_canvas_config_set_canvas_mode(
      config,
      truecolor ? CHAFA_CANVAS_MODE_TRUECOLOR : CHAFA_CANVAS_MODE_INDEXED_240);
  ChafaCanvas *drawing = chafa_canvas_new(config);
  chafa_canvas_draw_all_pixels(drawing, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                               image->pixels.data(), image->width,
                               image->height, image->width * 4);
  GString *text = chafa_canvas_print(drawing, nullptr);
  Drawing drawn{std::string(text->str, text->len), columns < fullColumns};
  g_string_free(text, TRUE);
  chafa_canvas_unref(drawing);
  chafa_canvas_config_unref(config);
  return drawn;
}

} // namespace

bool IsImage(const std::string &path, std::string &error) {
  std::string problem = "not readable";
  const std::optional<std::string> bytes = ReadImageFile(path);
  if (bytes && ReadImageSize(*bytes, problem))
    return true;
  error = "the captcha image " + path + " is " + problem;
  return false;
}

std::string DrawImage(const std::string &imagePath, int maxColumns,
                      std::string &error, int terminal) {
  return Draw(imagePath, maxColumns, error, terminal).text;
}

std::string CaptchaPrompt(const std::string &pluginName,
                          const std::string &imagePath, int terminal,
                          std::string &error) {
  const Drawing drawn = Draw(imagePath, kPromptColumns, error, terminal);
  if (drawn.text.empty())
    return {};
  std::string prompt = drawn.text + "\x1b[0m\n";
  // Drawn that small, a captcha may not be readable: the file is.
  if (drawn.smaller) {
    prompt += pluginName +
              ": the terminal is too small to draw the captcha at full "
              "size; the image is " +
              Printable(imagePath) + "\n";
  }
  return prompt + pluginName + ": type the code shown above: ";
}

std::optional<std::string> AskCaptcha(const CaptchaSettings &settings,
                                      const std::string &pluginName,
                                      const std::string &imagePath,
                                      std::string &error) {
  if (settings.ask)
    return settings.ask(pluginName, imagePath, error);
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
  // Links waiting for the terminal when Ctrl-C came show nothing more.
  if (StopRequested()) {
    error = kStoppedBeforeCode;
    return std::nullopt;
  }
  const std::string prompt =
      CaptchaPrompt(pluginName, imagePath, STDERR_FILENO, error);
  if (prompt.empty())
    return std::nullopt;
  std::cerr << prompt << std::flush;
  std::optional<std::string> code = ReadTypedLine(STDIN_FILENO, error);
  if (!code)
    std::cerr << '\n';
  return code;
}
