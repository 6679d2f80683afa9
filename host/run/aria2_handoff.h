// `get --downloader aria2` and serve's daemons: a resolved link goes to a
// running aria2c, which downloads it in plghost's place.
#ifndef PLGHOST_ARIA2_HANDOFF_H
#define PLGHOST_ARIA2_HANDOFF_H

#include <functional>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "run/link_result.h"
#include "run/run_settings.h"

// Hands result.direct to aria2 as settings.aria2 says: named as plghost
// would name it (from a HEAD request through client), into the output
// folder, with the cookies of client's session that apply to it. Then, with
// wait, follows the download until aria2 ends it. Sets result's status,
// message, exit code, GID and, once complete, file and size; say gets the
// lines for the terminal.
void HandOffToAria2(HttpClient &client, const RunSettings &settings,
                    const std::function<void(const std::string &)> &say,
                    LinkResult &result);

// Hands result.direct to the daemon of settings.aria2Pool with the most
// room, named and with cookies as above, into that daemon's own folder.
// Sets result's status (handed_off), daemon and GID, or the failure.
void HandOffToPool(HttpClient &client, const RunSettings &settings,
                   LinkResult &result);

// What aria2.addUri is given for a link, either way.
struct Aria2Job {
  std::string url;  // where the HEAD request ended
  std::string name; // plghost's safe name for the file
  nlohmann::json options;
};
// From a HEAD of direct through client: the address, out and the Cookie
// header of client's session for that address; nothing with result set to
// the refusal when the server refused the file.
std::optional<Aria2Job> PrepareAria2Job(HttpClient &client,
                                        const std::string &direct,
                                        LinkResult &result);

#endif
