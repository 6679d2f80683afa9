#include "web/queue.h"

#include <fstream>
#include <iterator>

namespace {

// The content type of a captcha picture, by its first bytes.
std::string ImageType(const std::string &bytes) {
  if (bytes.rfind("GIF8", 0) == 0)
    return "image/gif";
  if (bytes.rfind("\x89PNG", 0) == 0)
    return "image/png";
  if (bytes.rfind("\xff\xd8", 0) == 0)
    return "image/jpeg";
  if (bytes.rfind("BM", 0) == 0)
    return "image/bmp";
  return "application/octet-stream";
}

} // namespace

std::optional<std::pair<std::string, std::string>>
Queue::CaptchaImage(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto link = Find(id);
  if (!link || !link->run || link->run->captchaId == 0)
    return std::nullopt;
  return std::make_pair(link->run->captchaImage, link->run->captchaType);
}

Queue::Change Queue::AnswerCaptcha(int64_t id, int64_t captchaId,
                                   const std::string &code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto link = Find(id);
    if (!link)
      return Change::kUnknown;
    Run *run = link->run.get();
    if (!run || run->captchaId == 0 || run->captchaId != captchaId ||
        run->answer) {
      return Change::kRefused;
    }
    run->answer = code;
  }
  changed_.notify_all();
  return Change::kDone;
}

std::optional<std::string> Queue::AskInPage(const std::string &pluginName,
                                            const std::string &imagePath,
                                            std::string &error) {
  std::string image;
  {
    std::ifstream in(imagePath, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) {
      error = "cannot read the captcha image";
      return std::nullopt;
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // A plug-in runs one link at a time: the one it asks for.
  LinkPtr link;
  for (const LinkPtr &candidate : active_) {
    if (candidate->plugin && candidate->plugin->name() == pluginName)
      link = candidate;
  }
  if (!link || link->removed) {
    error = "the link was removed";
    return std::nullopt;
  }
  Run &run = *link->run;
  run.captchaId = ++captchas_;
  run.captchaImage = std::move(image);
  run.captchaType = ImageType(run.captchaImage);
  run.answer.reset();
  // A code from the page that brought no bytes but a new captcha was not
  // taken.
  run.rejected = run.codeGiven;
  SetState(*link, LinkState::kCaptcha);
  Changed(*link);
  // The slot goes to the next link while a person reads the picture.
  --working_;
  changed_.notify_all();
  const bool answered = changed_.wait_for(
      lock, kCaptchaWait, [&] { return run.answer || run.stop || stopping_; });
  // Back at once, even past -j: a person's answer is never held up.
  ++working_;
  run.captchaId = 0;
  run.captchaImage.clear();
  run.captchaImage.shrink_to_fit();
  std::optional<std::string> code = std::move(run.answer);
  run.answer.reset();
  run.codeGiven = code.has_value();
  if (!link->removed && link->stored.state == LinkState::kCaptcha) {
    SetState(*link, LinkState::kResolving);
    Changed(*link);
  }
  if (!code)
    error = answered ? "stopped" : "nobody answered the captcha";
  return code;
}
