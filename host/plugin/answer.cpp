#include "plugin/answer.h"

namespace {

bool StartsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

ResultText ParseResultText(const std::string &text) {
  const size_t bar = text.rfind('|');
  if (bar == std::string::npos || bar + 1 == text.size() ||
      text.size() - bar > 10) {
    return {text, std::nullopt};
  }
  long number = 0;
  for (size_t i = bar + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9')
      return {text, std::nullopt};
    number = number * 10 + (text[i] - '0');
  }
  return {text.substr(0, bar), number};
}

Verdict Judge(const ResultText &answer) {
  const std::string &body = answer.body;
  if (!StartsWith(body, "%")) {
    return {Outcome::kResolved, "resolved", "", kExitOk, false};
  }
  if (body == "%notfound%") {
    return {Outcome::kNotFound, "not_found", "file not found", kExitDead,
            false};
  }
  if (body == "%deleted%") {
    return {Outcome::kDeleted, "deleted", "file deleted", kExitDead, false};
  }
  if (body == "%Code wrong!" || StartsWith(body, "%Error recognition code")) {
    return {Outcome::kCodeWrong, "captcha_failed",
            "the service rejected the captcha code", kExitCaptcha, true};
  }
  if (StartsWith(body, "%Server return:")) {
    std::string said = body.substr(sizeof "%Server return:" - 1);
    if (!said.empty() && said[0] == ' ')
      said.erase(0, 1);
    return {Outcome::kBusy, "busy", "temporarily unavailable: " + said,
            kExitBusy, false};
  }
  if (StartsWith(body, "%Can't find")) {
    return {Outcome::kNoImage, "network_error",
            "the captcha image did not arrive", kExitNetwork, false};
  }
  if (StartsWith(body, "%error%")) {
    return {Outcome::kRefused, "plugin_error", "the plug-in reported an error",
            kExitNoAnswer, false};
  }
  return {Outcome::kOther, "error", body.substr(1), kExitNoAnswer, false};
}
