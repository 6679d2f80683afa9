#include "web/queue_link.h"

#include <algorithm>

#include "web/link_actions.h"

namespace {

std::string Status(const StoredLink &link) {
  switch (link.state) {
  case LinkState::kQueued:
    return "waiting for its turn";
  case LinkState::kResolving:
    return "getting the direct link";
  case LinkState::kCaptcha:
    return "type the code shown in the picture";
  case LinkState::kDownloading:
    return "downloading";
  case LinkState::kPaused:
    return "paused";
  case LinkState::kDone:
    return "done";
  case LinkState::kFailed:
    break;
  }
  return link.error.empty() ? "failed" : link.error;
}

} // namespace

nlohmann::json LinkJson(const QueuedLink &link, bool ownsFile) {
  const StoredLink &s = link.stored;
  const LinkRun *run = link.run.get();
  nlohmann::json j;
  j["id"] = s.id;
  j["url"] = s.url;
  j["plugin"] = link.plugin ? link.plugin->name() : "";
  j["state"] = StateName(s.state);
  j["status"] = Status(s);
  j["file"] = s.file;
  j["size"] = s.size >= 0 ? nlohmann::json(s.size) : nlohmann::json(nullptr);
  j["received"] = s.received;
  j["total"] = j["size"];
  const bool handed = !s.gid.empty();
  const double speed = handed ? static_cast<double>(link.daemonSpeed)
                       : run  ? run->speed
                              : 0;
  const bool moving = s.state == LinkState::kDownloading && speed > 0;
  j["speed"] = moving ? static_cast<int64_t>(speed) : 0;
  j["eta"] = moving && s.size >= 0
                 ? nlohmann::json(static_cast<int64_t>(
                       std::max<int64_t>(0, s.size - s.received) / speed))
                 : nlohmann::json(nullptr);
  j["error"] = s.error;
  const auto orNull = [](const std::string &text) {
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
  };
  j["daemon"] = orNull(s.daemon);
  j["gid"] = orNull(s.gid);
  j["where"] = orNull(link.stored.where);
  j["message"] = orNull(link.message);
  if (run && run->captchaId != 0) {
    j["captcha"] = {
        {"id", run->captchaId},
        {"image", "/api/links/" + std::to_string(s.id) +
                      "/captcha?n=" + std::to_string(run->captchaId)},
        {"rejected", run->rejected}};
  } else {
    j["captcha"] = nullptr;
  }
  nlohmann::json actions = nlohmann::json::array();
  for (int i = 0; i < kLinkActions; ++i) {
    const auto action = static_cast<LinkAction>(i);
    if (ActionTarget(action, s.state, link.plugin != nullptr))
      actions.push_back(std::string(ActionName(action)));
  }
  actions.push_back("remove");
  if (ownsFile)
    actions.push_back("remove_file");
  j["actions"] = std::move(actions);
  j["added"] = s.added;
  return j;
}

std::string JsonText(const nlohmann::json &j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
