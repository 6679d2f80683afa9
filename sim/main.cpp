// plgsim: the Tessivo, Kalvora and Durmelle services, simulated on the
// loopback interface for the plug-ins' end-to-end runs.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "files.h"
#include "plg_version.h"
#include "server.h"

namespace {

// A number of bytes, with k, M or G for KiB, MiB or GiB, as plghost reads
// its sizes.
std::optional<std::uint64_t> ParseByteSize(const std::string &text) {
  std::uint64_t number = 0;
  const char *end = text.data() + text.size();
  // from_chars accepts no leading space or sign here, and reports a number too large for 64 bits
  // as an error instead of wrapping.
  const auto [rest, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || rest == text.data())
    return std::nullopt;
  int shift = 0;
  if (rest != end) {
    const std::string units = "kKmMgG";
    // The unit must be the last character, so "20MB" is refused.
    const std::size_t unit = units.find(*rest);
    if (rest + 1 != end || unit == std::string::npos)
      return std::nullopt;
    // Each unit has its lower and upper case side by side, so halving the index joins them: "M" is
    // at index 3, 3 / 2 + 1 is 2, and the shift is 20 bits.
    shift = 10 * static_cast<int>(unit / 2 + 1);
  }
  // Tests before shifting, since the shift would silently drop high bits. 17179869183G is the
  // largest number of GiB that passes; one more would be 2 to the 64th.
  if (number > (UINT64_MAX >> shift))
    return std::nullopt;
  return number << shift;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App app{"A local simulator of the Tessivo, Kalvora and Durmelle file "
               "hosts. Serves them all on 127.0.0.1 by the Host header; "
               "prints the bound port on the first line of stdout."};
  app.set_version_flag("--version", std::string("plgsim ") + PLG_VERSION_FULL);
  int port = 0;
  std::string filesDir;
  std::string captchaCode;
  app.add_option("--port", port, "Port to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  app.add_option("--files", filesDir,
                 "Serve the regular files of this directory (names of "
                 "A-Z a-z 0-9 . _ - only) instead of the demo files")
      ->check(CLI::ExistingDirectory);
  app.add_option("--captcha-code", captchaCode,
                 "Use this code for every captcha instead of random ones");
  Faults faults;
  const std::map<std::string, Fault> faultNames = {
      {"truncate-downloads", Fault::kTruncateDownloads},
      {"stall-downloads", Fault::kStallDownloads},
      {"error-500", Fault::kError500},
      {"redirect-loop", Fault::kRedirectLoop},
      {"bad-captcha", Fault::kBadCaptcha},
      {"same-name", Fault::kSameName},
      {"slow-downloads", Fault::kSlowDownloads},
      {"flaky-downloads", Fault::kFlakyDownloads},
      {"ignore-range", Fault::kIgnoreRange},
      {"wrong-range", Fault::kWrongRange},
      {"expiring-links", Fault::kExpiringLinks},
      {"busy-503", Fault::kBusy503},
      {"no-head", Fault::kNoHead},
      {"head-size", Fault::kHeadSize},
      {"gzip-bomb", Fault::kGzipBomb},
      {"endless-page", Fault::kEndlessPage},
      {"stall-pages", Fault::kStallPages},
      {"huge-captcha", Fault::kHugeCaptcha},
      {"huge-pixels", Fault::kHugePixels},
      {"pgm-captcha", Fault::kPgmCaptcha},
      {"frame-bomb", Fault::kFrameBomb},
      {"two-connections", Fault::kTwoConnections},
      {"ignore-range-second", Fault::kIgnoreRangeSecond},
      {"cut-second", Fault::kCutSecond},
      {"change-midway", Fault::kChangeMidway},
      {"change-midway-dated", Fault::kChangeMidwayDated},
      {"change-midway-bare", Fault::kChangeMidwayBare},
      {"change-always", Fault::kChangeAlways},
      {"cut-often", Fault::kCutOften},
      {"cut-from-start", Fault::kCutFromStart},
      {"sizeless", Fault::kSizeless},
  };
  app.add_option("--fault", faults.fault,
                 "Misbehave, to test a client: truncate-downloads (the whole "
                 "length announced, half sent), stall-downloads (half sent, "
                 "then silence), error-500 (pages), redirect-loop (pages), "
                 "bad-captcha (captchas that are no image), same-name "
                 "(every download offered as same.bin, sent slowly so that "
                 "parallel ones overlap), slow-downloads (32 KiB every 20 "
                 "ms), flaky-downloads (the first three GETs of each file "
                 "cut halfway), ignore-range (ranges answered with the whole "
                 "file), wrong-range (206 from 1000 bytes before the asked "
                 "start), expiring-links (a direct link works for one GET); "
                 "these three also cut each file's first GET halfway; "
                 "busy-503 (each path's first request answered 503 with "
                 "Retry-After: 1), no-head (HEAD answered 405), head-size "
                 "(HEAD announces 1000 bytes more than GET sends), "
                 "gzip-bomb (pages of about 2 MiB "
                 "of gzip that expand to 2 GiB), endless-page (pages sent "
                 "in chunks of 1 MiB until the client goes away), "
                 "stall-pages (pages answer nothing for a minute), "
                 "huge-captcha (captcha images of 5 MiB), huge-pixels "
                 "(captcha images of a few bytes declaring 65535x32767 "
                 "pixels), pgm-captcha (captcha images that are 16-bit "
                 "binary PGMs), frame-bomb (captcha GIFs of a 1x1 screen "
                 "whose frame declares 20000x20000 pixels); against a client "
                 "of several connections: "
                 "two-connections (at most two GETs of a file answered at "
                 "once, a further one gets 503 without Retry-After; "
                 "downloads sent as slowly as slow-downloads so that they "
                 "overlap), ignore-range-second (each file's second GET "
                 "answered 200 with the whole file, whatever its Range), "
                 "cut-second (each file's second GET cut halfway), "
                 "cut-often (every GET cut after 256 KiB to 3 MiB of body, "
                 "the same in every run), cut-from-start (every GET "
                 "answered 200 with the file from its first byte, whatever "
                 "its Range, and cut halfway), sizeless (HEAD answered 405, "
                 "a GET without Range answered 200 in chunks without a "
                 "length and cut halfway, a Range answered with at most 1 "
                 "MiB of it; only a Content-Range tells the size); a file "
                 "that changes: "
                 "change-midway (each file's first GET cut halfway; once "
                 "it ends, the file is another of the same size, every "
                 "byte XOR 0x5A, with a new ETag and a Last-Modified an "
                 "hour later, and answers of the old one still under way "
                 "are cut), change-midway-dated (the same without ETag, "
                 "If-Range ignored), change-midway-bare (the same without "
                 "ETag or Last-Modified), change-always (every GET cut "
                 "halfway, and the file changed when each ends)")
      ->transform(CLI::CheckedTransformer(faultNames))
      // The names are in the text; CLI11's list of them would be one word
      // too long for a line of the man page.
      ->option_text("NAME");
  app.add_option("--rate-limit", faults.rateLimit,
                 "Send each download's body at most this many bytes a "
                 "second (k, M, G: KiB, MiB, GiB); 0, the default: as fast "
                 "as it goes")
      ->transform(CLI::Validator(
          [](std::string &text) {
            const std::optional<std::uint64_t> bytes = ParseByteSize(text);
            if (!bytes)
              return "takes a number of bytes such as 20000000 or 20M, not " +
                     text;
            text = std::to_string(*bytes);
            return std::string();
          },
          "BYTES"));
  std::string captchaStyle = "bitmap";
  app.add_option("--captcha-style", captchaStyle,
                 "How captchas are drawn: bitmap (libgd's bitmap font), ttf "
                 "(TrueType fonts, characters rotated, sized and shifted, "
                 "lines and specks), wavy (ttf through a sine-wave warp, "
                 "more noise), mixed (one of those three per captcha), "
                 "heldout (other fonts, shear, rings and hatching)")
      ->check(CLI::IsMember({"bitmap", "ttf", "wavy", "mixed", "heldout"}))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  faults.captchaStyle = *CaptchaStyleNamed(captchaStyle);
  if (std::string error; !CaptchaFontsInstalled(faults.captchaStyle, error)) {
    std::cerr << "plgsim: --captcha-style " << captchaStyle << ": " << error
              << "\n";
    return 1;
  }

  // The signals that end the server are taken by sigwait below, so every
  // thread started from here on must block them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  SimServer server(filesDir.empty() ? FileSet::Demo()
                                    : FileSet::FromDirectory(filesDir),
                   captchaCode, faults);
  const int bound = server.Bind(port);
  if (bound < 0) {
    std::cerr << "plgsim: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }

  std::atomic<bool> listenFailed{false};
  std::atomic<bool> listenEnded{false};
  std::thread listener([&] {
    listenFailed = !server.Listen();
    listenEnded = true;
    // Wakes the main thread when serving ended without a signal.
    kill(getpid(), SIGTERM);
  });
  // Stop only works on a running server: wait until it runs before anyone
  // learns the port and could stop it.
  while (!server.IsRunning() && !listenEnded)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::cout << bound << std::endl;

  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.Stop();
  listener.join();
  if (listenFailed) {
    std::cerr << "plgsim: the server failed\n";
    return 1;
  }
  return 0;
}
