#include "plugin/plugin_session.h"

#include <dlfcn.h>

#include <iostream>

#include "captcha/captcha_alphabets.h"
#include "core/error_line.h"
#include "core/file_writes.h"
#include "core/printable.h"
#include "net/form_encoding.h"
#include "net/url.h"

namespace fs = std::filesystem;

namespace {

// The host functions have no context argument, so the session that a
// plug-in call runs for is found here; each thread runs one at a time.
thread_local PluginSession *current = nullptr;

std::string Text(const char *text) { return text ? text : ""; }

void Deliver(ReceiveTextFunc capture, const std::string &text) {
  if (capture)
    capture(text.c_str());
}

} // namespace

// The services handed to the plug-ins; each acts on the current session.
struct HostCalls {
  static void PLG_CALL GetUrl(const char *url, ReceiveTextFunc capture) {
    PluginSession &s = *current;
    const std::string text = Text(url);
    const size_t bar = text.rfind('|');
    if (bar != std::string::npos) {
      Download(s, s.Absolute(text.substr(0, bar)), text.substr(bar + 1));
      return;
    }
    const std::string u = s.Absolute(text);
    const HttpResponse response =
        s.WithRetries(u, [&] { return s.http_.Get(u); });
    s.KeepHeaders(response);
    DeliverPage(s, u, response, capture);
  }

  // A page's body goes to the plug-in whatever its status: services send
  // status pages with error statuses. A failed transfer, or a server error
  // that the plug-in then finds nothing in, is what the user is told.
  static void DeliverPage(PluginSession &s, const std::string &url,
                          const HttpResponse &response,
                          ReceiveTextFunc capture) {
    if (s.Refused(url, response))
      return;
    if (!response.ok) {
      s.record_.networkError = url + ": " + response.error;
      return;
    }
    s.record_.page =
        response.effectiveUrl.empty() ? url : response.effectiveUrl;
    if (response.status >= 500) {
      s.record_.networkError =
          url + ": HTTP status " + std::to_string(response.status);
    }
    Deliver(capture, response.body);
  }

  // A download request "address|path": stored only inside the work
  // directory, and only when the whole body arrived. What plug-ins download
  // this way are captcha images, so it is bounded as one.
  static void Download(PluginSession &s, const std::string &address,
                       const std::string &path) {
    if (!IsInside(s.workDir_, path)) {
      s.Log("refused to write outside the work directory: " + path);
      return;
    }
    const HttpResponse response = s.WithRetries(address, [&] {
      return s.http_.Get(address,
                         BodyLimit{kMaxCaptchaBytes, "the captcha image", ""});
    });
    s.KeepHeaders(response);
    if (s.Refused(address, response))
      return;
    if (!response.ok) {
      // Told in the log too: a plug-in may answer its own words for the
      // missing image.
      s.record_.networkError = address + ": " + response.error;
      s.Log(s.record_.networkError);
      return;
    }
    if (response.status >= 400) {
      s.record_.networkError =
          address + ": HTTP status " + std::to_string(response.status);
      return;
    }
    if (!WriteFileNoFollow(path, response.body)) {
      s.Log("cannot write " + path);
    }
  }

  static void PLG_CALL PostUrl(const char *url, const char *fields,
                               ReceiveTextFunc capture) {
    PluginSession &s = *current;
    const std::string u = s.Absolute(Text(url));
    const std::string body = EncodeFieldList(Text(fields));
    DeliverPage(s, u, s.WithRetries(u, [&] { return s.http_.Post(u, body); }),
                capture);
  }

  static void PLG_CALL AddLog(const char *text) { current->Log(Text(text)); }

  static void PLG_CALL SaveText(const char *path, const char *text) {
    PluginSession &s = *current;
    const std::string p = Text(path);
    if (!IsInside(s.workDir_, p)) {
      s.Log("refused to write outside the work directory: " + p);
      return;
    }
    if (!WriteFileNoFollow(p, Text(text)))
      s.Log("cannot write " + p);
  }

  // During PlgInit the one answer is the announcement.
  static void PLG_CALL SetResult(const char *text) {
    PluginSession &s = *current;
    if (s.initialising_) {
      s.announcement_ = Text(text);
      return;
    }
    if (s.record_.answers++ == 0)
      s.record_.answer = Text(text);
  }

  static void PLG_CALL ShowMsg(const char *text, int32_t) {
    PluginSession &s = *current;
    s.record_.messages.push_back(Text(text));
    std::lock_guard<std::mutex> lock(*s.settings_.logMutex);
    ErrorLine("plghost: ", s.name_, ": ", Printable(Text(text)));
  }

  static void PLG_CALL ShowHAWindow(const char *imagePath, int32_t,
                                    ReceiveTextFunc capture) {
    PluginSession &s = *current;
    s.record_.captchaShown = true;
    const std::string path = Text(imagePath);
    std::string error;
    // What came instead of the image is most often an error page.
    if (!IsImage(path, error)) {
      s.record_.networkError = error;
      return;
    }
    const CaptchaMode mode = s.settings_.captcha.mode;
    if (mode == CaptchaMode::kOcr ||
        (mode == CaptchaMode::kAuto && !s.hints_.askPerson)) {
      const std::string code = s.ReadCaptcha(path, error);
      if (!code.empty()) {
        s.Log("OCR read the code " + code);
        s.record_.solvedBy = CaptchaSolver::kOcr;
        s.record_.ocrCode = code;
        Deliver(capture, code);
        return;
      }
      s.Log("OCR: " + error);
      if (mode == CaptchaMode::kOcr) {
        s.record_.captchaError = error;
        s.record_.ocrReadNothing = true;
        return;
      }
    }
    const std::optional<std::string> code =
        AskCaptcha(s.settings_.captcha, s.name_, path, error);
    if (!code) {
      s.record_.captchaError = error;
      return;
    }
    s.record_.solvedBy = CaptchaSolver::kPerson;
    Deliver(capture, *code);
  }

  static void PLG_CALL GetHeaders(ReceiveTextFunc capture) {
    Deliver(capture, current->headers_);
  }

  static void PLG_CALL ModQuery(const char *text) {
    PluginSession &s = *current;
    s.record_.redirect = Text(text);
    if (s.settings_.verbose) {
      std::lock_guard<std::mutex> lock(*s.settings_.logMutex);
      ErrorLine("plghost: ", s.name_, ": redirected to ",
                Printable(s.record_.redirect));
    }
  }

  static HostFunc PLG_CALL GetHostFunc(const char *name) {
    const std::string n = Text(name);
    if (n == "ShowMsg")
      return reinterpret_cast<HostFunc>(ShowMsg);
    if (n == "ShowHAWindow")
      return reinterpret_cast<HostFunc>(ShowHAWindow);
    if (n == "GetHeaders")
      return reinterpret_cast<HostFunc>(GetHeaders);
    if (n == "ModQuery")
      return reinterpret_cast<HostFunc>(ModQuery);
    return nullptr;
  }
};

PluginSession::PluginSession(const fs::path &path, const fs::path &workDir,
                             const HostSettings &settings)
    : name_(path.stem().string()), path_(path), workDir_(workDir),
      settings_(settings), http_(settings.http) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    error_ = dlerror();
    return;
  }
  auto init = reinterpret_cast<PlgInitFunc>(dlsym(library_, "PlgInit"));
  getDirectLink_ = reinterpret_cast<PlgGetDirectLinkFunc>(
      dlsym(library_, "PlgGetDirectLink"));
  destroy_ = reinterpret_cast<PlgDestroyFunc>(dlsym(library_, "PlgDestroy"));
  if (!init || !getDirectLink_ || !destroy_) {
    error_ = "not a plug-in: it lacks PlgInit, PlgGetDirectLink or PlgDestroy";
    return;
  }
  std::error_code ignored;
  fs::create_directories(workDir_, ignored);
  const std::string dir = (workDir_ / "").string();

  std::lock_guard<std::mutex> lock(calls_);
  current = this;
  initialising_ = true;
  init(HostCalls::GetUrl, HostCalls::PostUrl, HostCalls::AddLog,
       HostCalls::GetHostFunc, HostCalls::SaveText, HostCalls::SetResult,
       settings.debug ? 1 : 0, dir.c_str());
  initialising_ = false;
  current = nullptr;

  const size_t bar = announcement_.rfind('|');
  if (announcement_.empty() || announcement_[0] == '%' ||
      bar == std::string::npos) {
    error_ = "refused to start" +
             (announcement_.empty() ? std::string() : ": " + announcement_);
    return;
  }
  size_t start = 0;
  while (start < bar) {
    size_t end = announcement_.find('\n', start);
    if (end == std::string::npos || end > bar)
      end = bar;
    if (end > start)
      hosts_.push_back(announcement_.substr(start, end - start));
    start = end + 1;
  }
}

PluginSession::~PluginSession() {
  if (library_ == nullptr)
    return;
  if (destroy_) {
    std::lock_guard<std::mutex> lock(calls_);
    current = this;
    destroy_();
    current = nullptr;
  }
  dlclose(library_);
}

RequestRecord PluginSession::Resolve(const std::string &link,
                                     const CaptchaHints &hints) {
  std::lock_guard<std::mutex> lock(calls_);
  record_ = RequestRecord();
  record_.page = link;
  hints_ = hints;
  PluginSession *const outer = current;
  current = this;
  getDirectLink_(link.c_str());
  current = outer;
  return record_;
}

void PluginSession::KeepHeaders(const HttpResponse &response) {
  headers_.clear();
  for (const std::string &line : response.headers)
    headers_ += line + "\r";
}

std::string PluginSession::Absolute(const std::string &address) {
  const std::string absolute =
      ResolveReference(record_.page, address).value_or(address);
  if (absolute != address)
    Log("the relative address " + address + " is " + absolute);
  return absolute;
}

std::string PluginSession::ReadCaptcha(const std::string &imagePath,
                                       std::string &error) {
  if (!reader_) {
    const CaptchaAlphabet *alphabet = FindCaptchaAlphabet(name_);
    // A model that cannot be loaded is said once a run, whichever session
    // reads the first captcha; every session reads with Tesseract then.
    std::string note;
    const OcrEngine engine = UsableOcrEngine(settings_.captcha.ocrEngine,
                                             settings_.captcha.ocrModel, note);
    if (!note.empty()) {
      std::lock_guard<std::mutex> lock(*settings_.logMutex);
      ErrorLine("plghost: ", Printable(note));
    }
    reader_ = MakeCaptchaReader(engine, settings_.captcha.ocrModel,
                                alphabet ? std::string(alphabet->characters)
                                         : std::string(),
                                alphabet ? alphabet->length : 0, note);
    if (!note.empty())
      Log(note);
    else if (engine == OcrEngine::kCnn)
      Log("OCR: the model in " + settings_.captcha.ocrModel.string());
    else
      Log("OCR: Tesseract");
  }
  return reader_->Read(imagePath, error, hints_.rejectedOcrCodes);
}

void PluginSession::Log(const std::string &text) {
  const std::string line = Printable(text);
  std::lock_guard<std::mutex> lock(*settings_.logMutex);
  if (settings_.verbose)
    ErrorLine("[", name_, "] ", line);
  if (settings_.log)
    *settings_.log << "[" << name_ << "] " << line << "\n" << std::flush;
}

HttpResponse
PluginSession::WithRetries(const std::string &url,
                           const std::function<HttpResponse()> &attempt) {
  const auto say = [&](const std::string &line) {
    std::lock_guard<std::mutex> lock(*settings_.logMutex);
    ErrorLine("plghost: ", name_, ": ", Printable(url), ": ", Printable(line));
  };
  return ::WithRetries(settings_.retry, attempt, say, record_.transferRetries);
}

bool PluginSession::Refused(const std::string &url,
                            const HttpResponse &response) {
  if (!response.refused)
    return false;
  Log(response.error + ": " + url);
  if (record_.refusal.empty())
    record_.refusal = response.error + ": " + url;
  return true;
}
