#include "cli/option_checks.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <optional>

#include "core/number_text.h"
#include "core/printable.h"
#include "net/connect_to.h"
#include "net/url_policy.h"

namespace {

bool Refuse(const std::string &line) {
  std::cerr << "plghost: " << line << "\n";
  return false;
}

std::string Quoted(const std::string &text) {
  return "\"" + Printable(text) + "\"";
}

// A whole number from min to max, into value.
template <typename T>
bool WholeNumber(const std::string &option, const std::string &text, T min,
                 T max, T &value) {
  const char *end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  if (rest != end ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    return Refuse(option + " takes a whole number, not " + Quoted(text));
  }
  const bool negative = text.front() == '-';
  if (error != std::errc() ? negative : value < min)
    return Refuse(option + " must be at least " + std::to_string(min));
  if (error != std::errc() || value > max)
    return Refuse(option + " must be at most " + std::to_string(max));
  return true;
}

// Seconds, fractions allowed: more than 0, at most max.
bool Seconds(const std::string &option, const std::string &text, double max,
             double &value) {
  const char *end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  if (rest != end || error != std::errc() || !std::isfinite(value))
    return Refuse(option + " takes a number of seconds, not " + Quoted(text));
  if (value <= 0)
    return Refuse(option + " must be more than 0");
  if (value > max)
    return Refuse(option + " must be at most " + std::to_string(int64_t(max)));
  return true;
}

// A size as ParseByteSize reads it, from min to max bytes.
template <typename T>
bool Size(const std::string &option, const std::string &text, int64_t min,
          int64_t max, T &value) {
  const std::optional<int64_t> bytes = ParseByteSize(text);
  // Digits and a unit that ParseByteSize turned down can only be too many.
  const size_t digits = text.find_first_not_of("0123456789");
  const bool sizeLike =
      !text.empty() && digits > 0 &&
      (digits == std::string::npos ||
       (digits + 1 == text.size() &&
        std::string("kKmMgG").find(text[digits]) != std::string::npos));
  if (!bytes && sizeLike)
    return Refuse(option + " must be at most " + FormatByteSize(max));
  if (!bytes) {
    return Refuse(option + " takes a size such as 32M (k, M, G: KiB, MiB, " +
                  "GiB), not " + Quoted(text));
  }
  if (*bytes < min)
    return Refuse(option + " must be at least " + FormatByteSize(min));
  if (*bytes > max)
    return Refuse(option + " must be at most " + FormatByteSize(max));
  value = static_cast<T>(*bytes);
  return true;
}

} // namespace

bool CheckOption(const std::string &name, const std::string &shown,
                 Options &o) {
  const NumberTexts &t = o.texts;
  constexpr long kDay = 86400;
  if (name == "jobs")
    return WholeNumber(shown, t.jobs, 1, 100, o.jobs);
  if (name == "retries")
    return WholeNumber(shown, t.retries, 0, 100, o.retries);
  if (name == "transfer-retries")
    return WholeNumber(shown, t.transferRetries, 0, 100,
                       o.retry.transferRetries);
  if (name == "captcha-timeout")
    return WholeNumber(shown, t.captchaTimeout, 1, int(kDay),
                       o.captcha.commandTimeout);
  if (name == "max-time")
    return Seconds(shown, t.maxTime, kDay, o.http.maxTimeSeconds);
  if (name == "speed-limit")
    return Size(shown, t.speedLimit, 1, int64_t{1} << 30, o.http.speedLimit);
  if (name == "speed-time")
    return WholeNumber(shown, t.speedTime, 1L, kDay, o.http.speedTime);
  if (name == "max-page-size")
    return Size(shown, t.maxPageSize, 1, int64_t{4} << 30, o.http.maxPageBytes);
  if (name == "segments")
    return WholeNumber(shown, t.segments, 1, kMaxSegments, o.download.segments);
  if (name == "min-segment")
    return Size(shown, t.minSegment, 1, int64_t{1} << 30,
                o.download.minSegment);
  if (name == "limit-rate") {
    return t.limitRate.empty() ||
           Size(shown, t.limitRate, 1, int64_t{1} << 40, o.download.limitRate);
  }
  if (name == "connect-to") {
    bool ok = true;
    for (const std::string &entry : o.http.connectTo) {
      const std::string error = ConnectToError(entry);
      if (!error.empty())
        ok = Refuse(shown + " " + Quoted(entry) + ": " + error) && ok;
    }
    return ok;
  }
  if (name == "aria2-rpc" && !o.aria2Rpc.empty() && !IsWebUrl(o.aria2Rpc)) {
    return Refuse(shown + " takes an http or https address, not " +
                  Quoted(o.aria2Rpc));
  }
  if (name == "aria2-rpc") {
    bool ok = true;
    for (const std::string &url : o.aria2Rpcs) {
      if (!IsWebUrl(url)) {
        ok = Refuse(shown + " takes an http or https address, not " +
                    Quoted(url)) &&
             ok;
      }
    }
    return ok;
  }
  if (name == "aria2-limit")
    return WholeNumber(shown, t.aria2Limit, 1, 1000, o.aria2Limit);
  if (name == "aria2-down-after")
    return Seconds(shown, t.aria2DownAfter, kDay, o.aria2DownAfter);
  return true;
}

bool CheckOptions(Options &o) {
  bool ok = true;
  for (const char *name :
       {"jobs", "retries", "transfer-retries", "captcha-timeout", "max-time",
        "speed-limit", "speed-time", "max-page-size", "segments", "min-segment",
        "limit-rate", "connect-to", "aria2-limit", "aria2-down-after"}) {
    ok = CheckOption(name, std::string("--") + name, o) && ok;
  }
  if (o.downloader != "aria2" && (!o.aria2Rpc.empty() || !o.aria2Rpcs.empty() ||
                                  !o.aria2Secret.empty() || o.aria2Wait)) {
    ok = Refuse("--aria2-rpc, --aria2-secret and --wait go with "
                "--downloader aria2") &&
         ok;
  }
  return CheckOption("aria2-rpc", "--aria2-rpc", o) && ok;
}
