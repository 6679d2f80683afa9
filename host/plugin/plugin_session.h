// A loaded plug-in and the host services it gets: one HTTP session, one
// work directory, and the record of what it did in the current request.
#ifndef PLGHOST_PLUGIN_SESSION_H
#define PLGHOST_PLUGIN_SESSION_H

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "captcha/captcha.h"
#include "captcha/captcha_ocr.h"
#include "host_services.h"
#include "net/http_client.h"
#include "net/retry_policy.h"

struct HostSettings {
  HttpSettings http;
  RetryPolicy retry; // pages, posts and captcha images
  CaptchaSettings captcha;
  bool verbose = false;
  bool debug = false;
  std::ofstream *log = nullptr;   // --log, shared by every plug-in
  std::mutex *logMutex = nullptr; // guards log and stderr lines
};

enum class CaptchaSolver { kNobody, kOcr, kPerson };

// What the earlier attempts at a link taught about its captchas.
struct CaptchaHints {
  bool askPerson = false; // auto mode: the OCR's code was rejected
  std::vector<std::string> rejectedOcrCodes;
};

// What the plug-in did during one request.
struct RequestRecord {
  std::optional<std::string> answer; // the first SetResult text
  int answers = 0;                   // SetResult calls
  std::string redirect;              // the latest ModQuery text
  // The address of the latest page or post response, after redirects (at
  // first the link): what a relative address from the plug-in is read
  // against, as a browser reads one against the page that names it.
  std::string page;
  std::string networkError; // the latest failed transfer
  std::string refusal;      // the first address refused as not http or https
  int transferRetries = 0;  // requests tried again after a cut or "later"
  std::string captchaError; // why the latest captcha went unsolved
  bool captchaShown = false;
  CaptchaSolver solvedBy = CaptchaSolver::kNobody; // the latest code's
  std::string ocrCode;               // the code the OCR read, if it did
  bool ocrReadNothing = false;       // and nobody else was asked
  std::vector<std::string> messages; // ShowMsg texts
};

class PluginSession {
public:
  // Loads the library at path and initialises it; ok() tells whether both
  // worked, error() why not.
  PluginSession(const std::filesystem::path &path,
                const std::filesystem::path &workDir,
                const HostSettings &settings);
  ~PluginSession();
  PluginSession(const PluginSession &) = delete;
  PluginSession &operator=(const PluginSession &) = delete;

  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }
  const std::string &name() const { return name_; }
  const std::filesystem::path &path() const { return path_; }
  // The host names of the announcement; empty when the plug-in refused.
  const std::vector<std::string> &hosts() const { return hosts_; }
  // The announcement text as given (the refusal, when it refused).
  const std::string &announcement() const { return announcement_; }
  const std::filesystem::path &workDir() const { return workDir_; }

  // Runs PlgGetDirectLink for link; the calls into one plug-in never
  // overlap.
  RequestRecord Resolve(const std::string &link,
                        const CaptchaHints &hints = {});

  HttpClient &http() { return http_; }
  void Log(const std::string &line);

private:
  friend struct HostCalls;
  void KeepHeaders(const HttpResponse &response);
  // A plug-in's address made absolute against the current page; as given
  // when it cannot be, for the fetch to refuse.
  std::string Absolute(const std::string &address);
  // attempt's response, tried again as the retry policy says.
  HttpResponse WithRetries(const std::string &url,
                           const std::function<HttpResponse()> &attempt);
  // Whether response is a refusal of a non-web address; records it.
  bool Refused(const std::string &url, const HttpResponse &response);
  std::string ReadCaptcha(const std::string &imagePath, std::string &error);
  std::string name_;
  std::filesystem::path path_;
  std::filesystem::path workDir_;
  const HostSettings &settings_;
  HttpClient http_;
  void *library_ = nullptr;
  PlgGetDirectLinkFunc getDirectLink_ = nullptr;
  PlgDestroyFunc destroy_ = nullptr;
  std::string error_;
  std::string announcement_;
  bool initialising_ = false;
  std::vector<std::string> hosts_;
  std::string headers_; // of the latest GetUrl, each line ended by CR
  RequestRecord record_;
  CaptchaHints hints_;
  std::unique_ptr<CaptchaReader> reader_; // made at the first captcha
  std::mutex calls_;
};

#endif
