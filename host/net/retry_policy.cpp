#include "net/retry_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/stop_signal.h"
#include "net/response_headers.h"

bool IsTransientStatus(long status) {
  switch (status) {
  case 408:
  case 429:
  case 500:
  case 502:
  case 503:
  case 504:
    return true;
  default:
    return false;
  }
}

bool IsTransientFailure(const HttpResponse &response) {
  return !response.ok && response.transient;
}

std::optional<double> RetryAfter(const std::vector<std::string> &headers) {
  const std::string value =
      HeaderValue(LastResponseHeaders(headers), "Retry-After");
  if (value.empty())
    return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    return value.size() > 9 ? 1e9 : std::stod(value);
  }
  const time_t when = curl_getdate(value.c_str(), nullptr);
  if (when < 0)
    return std::nullopt;
  return std::max(0.0, std::difftime(when, std::time(nullptr)));
}

double WaitBefore(const RetryPolicy &policy, int retry,
                  std::optional<double> retryAfter) {
  if (retryAfter)
    return std::min(*retryAfter, policy.longestRetryAfter);
  const double doubled =
      policy.firstWait * std::pow(2.0, std::min(retry - 1, 30));
  return std::min(doubled, policy.longestWait);
}

namespace {

// "1 s", "2.5 s", "5 min": a wait for people.
std::string WaitText(double seconds) {
  char text[32];
  if (seconds >= 120) {
    std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
  } else if (seconds == std::floor(seconds)) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  }
  return text;
}

} // namespace

std::string RetryNotice(const RetryPolicy &policy, int retry, double wait,
                        bool serverAsked) {
  return (wait <= 0 ? std::string("at once") : "in " + WaitText(wait)) +
         (serverAsked ? ", as the server asked" : "") + " (retry " +
         std::to_string(retry) + " of " +
         std::to_string(policy.transferRetries) + ")";
}

HttpResponse WithRetries(const RetryPolicy &policy,
                         const std::function<HttpResponse()> &attempt,
                         const std::function<void(const std::string &)> &say,
                         int &retries) {
  for (int retry = 1;; ++retry) {
    HttpResponse response = attempt();
    const bool statusSaysLater =
        response.ok && IsTransientStatus(response.status);
    if ((!statusSaysLater && !IsTransientFailure(response)) ||
        retry > policy.transferRetries || StopRequested()) {
      return response;
    }
    const std::optional<double> after =
        statusSaysLater ? RetryAfter(response.headers) : std::nullopt;
    const double wait = WaitBefore(policy, retry, after);
    const std::string why =
        statusSaysLater ? "HTTP status " + std::to_string(response.status)
                        : response.error;
    say(why + "; trying again " +
        RetryNotice(policy, retry, wait, after.has_value()));
    ++retries;
    if (!SleepUnlessStopped(wait))
      return response;
  }
}
