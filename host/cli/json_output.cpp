#include "cli/json_output.h"

nlohmann::json ToJson(const LinkResult &r) {
  auto orNull = [](const std::string &s) {
    return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s);
  };
  nlohmann::json j;
  j["link"] = r.link;
  j["plugin"] = orNull(r.plugin);
  j["status"] = r.status;
  j["direct_link"] = orNull(r.direct);
  j["number"] = r.number ? nlohmann::json(*r.number) : nlohmann::json(nullptr);
  j["redirect"] = orNull(r.redirect);
  j["message"] = orNull(r.message);
  if (!r.file.empty()) {
    j["file"] = r.file;
    j["size"] = r.size;
  }
  if (!r.aria2Gid.empty())
    j["aria2_gid"] = r.aria2Gid;
  j["attempts"] = r.attempts;
  j["resolves"] = r.resolves;
  j["transfer_retries"] = r.transferRetries;
  j["segments"] = r.segments;
  j["exit_code"] = static_cast<int>(r.exitCode);
  return j;
}

nlohmann::json ToJson(const PluginSession &plugin) {
  nlohmann::json j;
  j["plugin"] = plugin.name();
  j["file"] = plugin.path().string();
  j["folder"] = plugin.path().parent_path().string();
  j["hosts"] = plugin.hosts();
  j["error"] =
      plugin.ok() ? nlohmann::json(nullptr) : nlohmann::json(plugin.error());
  return j;
}

std::string Dump(const nlohmann::json &j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
