// Pages and downloads that attack the client, for testing a host: links
// and form actions of other schemes, redirects to local files, file names
// that climb out of a folder or hide, control bytes in links. Reached by
// reserved ids ("hostile-...") of the services and by /hostile/<case> on
// the download hosts.
#ifndef PLG_SIM_HOSTILE_H
#define PLG_SIM_HOSTILE_H

#include <httplib.h>

#include <optional>
#include <string>

#include "hosts.h"

// The direct link that Durmelle's page gives for a hostile id, if it is one.
std::optional<std::string> HostileDurmelleLink(const std::string &id,
                                               const HostInfo &host);

// The form action of Kalvora's captcha page for a hostile id, if it is one
// that attacks through its form.
std::optional<std::string> HostileKalvoraAction(const std::string &id);

// Answers a Kalvora page request for a hostile id that attacks before any
// form; false when id is no such id.
bool ServeHostileKalvoraPage(const std::string &id,
                             httplib::Response &response);

// Answers GET and HEAD of /hostile/<case> on a download host; false when
// the path is not one.
bool ServeHostileDownload(const httplib::Request &request,
                          httplib::Response &response);

#endif
