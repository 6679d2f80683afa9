// When plghost tries a transfer again, and how long it waits first: one
// policy for pages, posts, captcha images and downloads. Captcha retries
// and a fresh resolve of an expired direct link are counted apart (see
// link_runner.cpp); this is the network side.
#ifndef PLGHOST_RETRY_POLICY_H
#define PLGHOST_RETRY_POLICY_H

#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"

struct RetryPolicy {
  int transferRetries = 5;        // --transfer-retries
  double firstWait = 1;           // seconds; doubled each time
  double longestWait = 30;        // the doubling stops here
  double longestRetryAfter = 300; // a server's Retry-After is capped here
};

// Statuses that say "later" rather than "no": 408, 429, 500, 502, 503, 504.
bool IsTransientStatus(long status);

// Whether a failed transfer is worth another try: cut, stalled or reset,
// but not refused, over a limit, or a name that does not resolve.
bool IsTransientFailure(const HttpResponse &response);

// The seconds a response's Retry-After asks for (delay-seconds or an
// HTTP date, whatever spaces and tabs surround it), if it has one that can
// be read: a finite number, 0 or more.
std::optional<double> RetryAfter(const std::vector<std::string> &headers);

// The wait before retry number `retry` (1 for the first): the server's
// Retry-After when it gave one (capped), else firstWait doubled per retry
// (capped).
double WaitBefore(const RetryPolicy &policy, int retry,
                  std::optional<double> retryAfter);

// The end of the line that announces retry number `retry` after wait
// seconds: "in 1 s, as the server asked (retry 1 of 5)".
std::string RetryNotice(const RetryPolicy &policy, int retry, double wait,
                        bool serverAsked);

// Runs attempt until it gives a response that is not worth another try, or
// the retries are spent, waiting before each retry; say gets one line per
// retry. Stops early, with the last response, when the run is being
// stopped. retries counts the retries made.
HttpResponse WithRetries(const RetryPolicy &policy,
                         const std::function<HttpResponse()> &attempt,
                         const std::function<void(const std::string &)> &say,
                         int &retries);

#endif
