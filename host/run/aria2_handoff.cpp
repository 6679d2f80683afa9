#include "run/aria2_handoff.h"

#include <ctime>
#include <filesystem>

#include "core/printable.h"
#include "core/stop_signal.h"
#include "download/download.h"
#include "download/progress.h"
#include "net/cookie_jar.h"

namespace {

// aria2 is asked about twice a second.
constexpr double kPollSeconds = 0.5;

void Fail(LinkResult &result, const std::string &status,
          const std::string &message, ExitCode code) {
  result.status = status;
  result.message = message;
  result.exitCode = code;
}

// Follows the download of gid until aria2 ends it, or a stop signal ends
// the waiting (aria2 goes on then).
void Follow(Aria2Rpc &rpc, const std::string &name, const RunSettings &settings,
            const std::function<void(const std::string &)> &say,
            LinkResult &result) {
  const std::string &gid = result.aria2Gid;
  // The GID is aria2's word too; the messages carry it escaped.
  const std::string shownGid = Printable(gid);
  ProgressBar bar(name, 0);
  bool started = false;
  Aria2Status last;
  for (;;) {
    std::string error;
    const auto reply =
        rpc.Call("aria2.tellStatus", {gid, Aria2StatusKeys()}, error);
    if (StopRequested())
      break;
    const std::optional<Aria2Status> status =
        reply ? ParseAria2Status(*reply) : std::nullopt;
    if (!status) {
      if (settings.download->progressBar)
        bar.Close(last.completed, last.total);
      Fail(result, "handoff_failed",
           "lost track of aria2's download " + shownGid + ": " +
               (reply ? "an answer without its status" : error),
           kExitNetwork);
      return;
    }
    last = *status;
    if (settings.download->progressBar) {
      if (!started)
        bar.StartOver(last.completed);
      started = true;
      if (last.status == "complete")
        bar.Finish(last.completed, last.total);
      else if (last.status == "error" || last.status == "removed")
        bar.Close(last.completed, last.total);
      else
        bar.Update(last.completed, last.total);
    }
    if (last.status == "complete") {
      result.status = "downloaded";
      result.file = last.path;
      result.size = last.completed;
      return;
    }
    if (last.status == "error") {
      Fail(result, "download_failed",
           "aria2: " +
               (last.errorMessage.empty() ? "the download failed"
                                          : last.errorMessage) +
               " (aria2 error " + std::to_string(last.errorCode) + ": " +
               Aria2ErrorMeaning(last.errorCode) + "; GID " + shownGid + ")",
           Aria2ExitCode(last.errorCode));
      return;
    }
    if (last.status == "removed") {
      Fail(result, "removed",
           "aria2: the download " + shownGid + " was removed", kExitNetwork);
      return;
    }
    if (!SleepUnlessStopped(kPollSeconds))
      break;
  }
  if (settings.download->progressBar)
    bar.Close(last.completed, last.total);
  Fail(result, "interrupted",
       "stopped waiting; aria2 goes on with the download, GID " + shownGid,
       static_cast<ExitCode>(128 + StopSignalNumber()));
  say(result.message);
}

void HandOffFailed(LinkResult &result, const std::string &error) {
  if (StopRequested()) {
    Fail(result, "interrupted", "interrupted",
         static_cast<ExitCode>(128 + StopSignalNumber()));
  } else {
    Fail(result, "handoff_failed", "cannot hand the link to aria2: " + error,
         kExitNetwork);
  }
}

} // namespace

std::optional<Aria2Job> PrepareAria2Job(HttpClient &client,
                                        const std::string &direct,
                                        LinkResult &result) {
  const OfferedFile offer = AskForFile(client, direct);
  if (!offer.refusal.empty()) {
    Fail(result, "refused", offer.refusal + ": " + direct, kExitNoAnswer);
    return std::nullopt;
  }
  // Where the HEAD was redirected to, so that aria2 goes there at once: a
  // redirect it followed itself would carry the cookies to another host.
  Aria2Job job{offer.url, offer.name, {{"out", offer.name}}};
  const std::string cookies =
      CookieHeaderFor(client.Cookies(), job.url, std::time(nullptr));
  if (!cookies.empty())
    job.options["header"] = {"Cookie: " + cookies};
  return job;
}

void HandOffToAria2(HttpClient &client, const RunSettings &settings,
                    const std::function<void(const std::string &)> &say,
                    LinkResult &result) {
  const Aria2Settings &aria2 = *settings.aria2;
  std::optional<Aria2Job> job = PrepareAria2Job(client, result.direct, result);
  if (!job)
    return;
  // aria2 runs elsewhere: a relative folder would be relative to its own.
  std::filesystem::path dir =
      std::filesystem::absolute(settings.outputDir).lexically_normal();
  if (!dir.has_filename())
    dir = dir.parent_path(); // "out/" gives "out"
  job->options["dir"] = dir.string();
  if (settings.download->overwrite)
    job->options["allow-overwrite"] = "true";

  Aria2Rpc rpc(aria2);
  std::string error;
  const auto gid = rpc.Call(
      "aria2.addUri", {nlohmann::json::array({job->url}), job->options}, error);
  if (!gid || !gid->is_string()) {
    HandOffFailed(result, gid ? "aria2 answered no GID" : error);
    return;
  }
  result.aria2Gid = gid->get<std::string>();
  if (!aria2.wait) {
    result.status = "handed_off";
    return;
  }
  Follow(rpc, job->name, settings, say, result);
}

void HandOffToPool(HttpClient &client, const RunSettings &settings,
                   LinkResult &result) {
  std::optional<Aria2Job> job = PrepareAria2Job(client, result.direct, result);
  if (!job)
    return;
  std::string error;
  const auto handed = settings.aria2Pool->Add(
      settings.aria2Key, job->url, job->options, settings.aria2Listener,
      settings.stop, error, settings.aria2Placing);
  if (!handed) {
    HandOffFailed(result, error);
    return;
  }
  result.status = "handed_off";
  result.file = job->name;
  result.aria2Gid = handed->gid;
  result.aria2Daemon = handed->daemon;
}
