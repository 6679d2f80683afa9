// `get --downloader aria2`: a resolved link goes to a running aria2c,
// which downloads it in plghost's place.
#ifndef PLGHOST_ARIA2_HANDOFF_H
#define PLGHOST_ARIA2_HANDOFF_H

#include <functional>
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

#endif
