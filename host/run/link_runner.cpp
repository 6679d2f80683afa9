#include "run/link_runner.h"

#include <iostream>
#include <mutex>

#include "core/error_line.h"
#include "core/printable.h"
#include "core/stop_signal.h"
#include "download/download.h"
#include "net/url.h"
#include "net/url_policy.h"
#include "plugin/answer.h"
#include "run/aria2_handoff.h"
#include "run/link_check.h"

namespace {

std::string NoAnswer(const RunSettings &settings) {
  std::string words =
      "page not recognised (the service may have changed its pages)";
  if (settings.debugHint)
    words += "; rerun with --debug to keep the pages";
  return words;
}

// 130 after Ctrl-C, 143 after SIGTERM, as shells report them.
ExitCode InterruptedExitCode() {
  return static_cast<ExitCode>(128 + StopSignalNumber());
}

void Fail(LinkResult &result, const std::string &status,
          const std::string &message, ExitCode code) {
  result.status = status;
  result.message = message;
  result.exitCode = code;
}

bool AnswersDirectLink(const RequestRecord &record) {
  return record.answer &&
         Judge(ParseResultText(*record.answer)).outcome == Outcome::kResolved;
}

// Resolves link with plugin, a new captcha for each rejected code, into
// result; false when it ends without a direct link (result says why).
bool ResolveLink(PluginSession *plugin, const std::string &link,
                 const RunSettings &settings, LinkResult &result) {
  const int attempts = 1 + std::max(0, settings.retries);
  // Once the OCR's code for this link was rejected, a person is asked (in
  // the auto captcha mode; the other modes ignore this), and the OCR does
  // not offer that code again.
  CaptchaHints hints;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    const RequestRecord record = plugin->Resolve(link, hints);
    // Kept at once: only an attempt whose code was not taken has a next.
    if (!record.ocrCode.empty())
      hints.rejectedOcrCodes.push_back(record.ocrCode);
    ++result.attempts;
    result.transferRetries += record.transferRetries;
    if (!record.redirect.empty())
      result.redirect = record.redirect;
    // Whatever else came of it, a page that points elsewhere than the web
    // is not one to go on with.
    if (!record.refusal.empty()) {
      Fail(result, "refused", record.refusal, kExitNoAnswer);
      return false;
    }
    // A stop cuts the attempt short: the page, image or code it then lacks
    // is the stop's doing, not the service's.
    if (StopRequested() && !AnswersDirectLink(record)) {
      Fail(result, "interrupted", "interrupted", InterruptedExitCode());
      return false;
    }
    if (!record.answer) {
      // The OCR read nothing, or a code (the OCR's or a person's) got a
      // page the plug-in does not know: KalvoraLink answers nothing when
      // the service shows the captcha again for a wrong code. A new
      // captcha may do better.
      const bool codeMissed =
          record.networkError.empty() &&
          (record.ocrReadNothing || record.solvedBy != CaptchaSolver::kNobody);
      const std::string miss = record.ocrReadNothing ? record.captchaError
                               : record.solvedBy == CaptchaSolver::kPerson
                                   ? "no answer to the code typed"
                                   : "no answer to the code read by OCR";
      if (codeMissed && attempt < attempts) {
        hints.askPerson = record.solvedBy != CaptchaSolver::kNobody;
        ErrorLine("plghost: ", plugin->name(), ": ", Printable(miss),
                  "; new captcha (attempt ", attempt + 1, " of ", attempts,
                  ")");
        continue;
      }
      if (!record.networkError.empty()) {
        Fail(result, "network_error", "network error: " + record.networkError,
             kExitNetwork);
      } else if (codeMissed) {
        Fail(result, "captcha_failed",
             "captcha not solved: " + miss + " (" + std::to_string(attempts) +
                 " attempts)",
             kExitCaptcha);
      } else if (record.captchaShown && !record.captchaError.empty()) {
        Fail(result, "captcha_failed",
             "captcha not solved: " + record.captchaError, kExitCaptcha);
      } else {
        Fail(result, "no_answer", NoAnswer(settings), kExitNoAnswer);
      }
      return false;
    }
    const ResultText answer = ParseResultText(*record.answer);
    const Verdict verdict = Judge(answer);
    result.number = answer.number;
    if (verdict.retry && attempt < attempts) {
      if (record.solvedBy == CaptchaSolver::kOcr)
        hints.askPerson = true;
      ErrorLine("plghost: ", plugin->name(),
                ": the code was rejected; new captcha (attempt ", attempt + 1,
                " of ", attempts, ")");
      continue;
    }
    if (verdict.outcome != Outcome::kResolved) {
      std::string message = verdict.message;
      if (verdict.retry) {
        message += " (" + std::to_string(attempts) + " attempts)";
      }
      // Why the image did not arrive, when the host knows.
      if (verdict.outcome == Outcome::kNoImage &&
          !record.networkError.empty()) {
        message += ": " + record.networkError;
      }
      Fail(result, verdict.status, message, verdict.exitCode);
      return false;
    }
    if (answer.body.empty()) {
      Fail(result, "no_answer",
           "the plug-in answered an empty direct link; " + NoAnswer(settings),
           kExitNoAnswer);
      return false;
    }
    // A relative link is one on the page the plug-in read it from.
    const std::string direct =
        ResolveReference(record.page, answer.body).value_or(answer.body);
    if (!IsWebUrl(direct)) {
      Fail(result, "refused",
           "refused " + DescribeScheme(direct) +
               " as the direct link (only http and https are fetched): " +
               direct,
           kExitNoAnswer);
      return false;
    }
    result.direct = direct;
    result.status = "resolved";
    return true;
  }
  return false;
}

} // namespace

LinkResult RunLink(const PluginRegistry &registry, const std::string &link,
                   const RunSettings &settings) {
  const LinkStopScope linkStop(settings.stop);
  LinkResult result;
  result.link = link;
  if (StopRequested()) {
    Fail(result, "interrupted", "interrupted", InterruptedExitCode());
    return result;
  }
  PluginSession *plugin = registry.ForLink(link);
  if (plugin == nullptr) {
    const std::string host = HostOf(link);
    Fail(result, "no_plugin",
         host.empty() ? kUnreadableLink
                      : "no plug-in for the host \"" + host + "\"",
         kExitNoPlugin);
    return result;
  }
  result.plugin = plugin->name();
  result.resolves = 1;
  if (!ResolveLink(plugin, link, settings, result))
    return result;

  if (!settings.download)
    return result;
  const auto say = [&](const std::string &line) {
    std::lock_guard<std::mutex> lock(*settings.logMutex);
    ErrorLine("plghost: ", Printable(result.link), ": ", Printable(line));
  };
  if (settings.aria2Pool) {
    HandOffToPool(plugin->http(), settings, result);
    return result;
  }
  if (settings.aria2) {
    HandOffToAria2(plugin->http(), settings, say, result);
    return result;
  }
  const DownloadOptions options{*settings.download, say, settings.progress};
  DownloadResult saved;
  for (;;) {
    saved = DownloadFile(plugin->http(), result.direct, settings.outputDir,
                         options);
    result.transferRetries += saved.transferRetries;
    result.segments = std::max(result.segments, saved.segments);
    // A direct link that stopped working mid-way is resolved again, once;
    // the part goes on when the new link serves the same file.
    if (saved.outcome != DownloadResult::Outcome::kExpired ||
        result.resolves > 1) {
      break;
    }
    options.say(saved.error + " on resuming: the direct link expired; "
                              "resolving the link again");
    ++result.resolves;
    if (!ResolveLink(plugin, link, settings, result))
      return result;
  }
  result.file = saved.file.string();
  result.size = saved.size;
  switch (saved.outcome) {
  case DownloadResult::Outcome::kSaved:
    result.status = "downloaded";
    break;
  case DownloadResult::Outcome::kAlreadyThere:
    result.status = "already_there";
    break;
  case DownloadResult::Outcome::kNetwork:
  case DownloadResult::Outcome::kExpired:
    Fail(result, "download_failed", saved.error, kExitNetwork);
    break;
  case DownloadResult::Outcome::kLocalWrite:
    Fail(result, "write_failed", saved.error, kExitWrite);
    break;
  case DownloadResult::Outcome::kRefused:
    Fail(result, "refused", saved.error + ": " + result.direct, kExitNoAnswer);
    break;
  case DownloadResult::Outcome::kStopped:
    Fail(result, "interrupted", "interrupted", InterruptedExitCode());
    break;
  }
  return result;
}
