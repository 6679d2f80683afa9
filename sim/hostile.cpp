/*
 * Produces the hostile links, redirects and downloads by matching reserved ids and paths.
 * HostileDurmelleLink hands out links under /hostile/ on the download host, and
 * ServeHostileDownload answers those paths, so the names used in the two must agree. Each function
 * reports "not mine" by nullopt or false, which leaves the request to the caller.
 */
#include "hostile.h"

namespace {

// Where every hostile redirect and link points: a file that each machine
// has, which a client must never read.
const char kLocalFile[] = "file:///etc/hostname";

struct HostileFile {
  std::string_view name;   // /hostile/<name>
  const char *disposition; // Content-Disposition
  const char *body;
};

const HostileFile kFiles[] = {
    {"dotname", "attachment; filename=\".profile\"",
     "a file that wants to be a hidden one\n"},
    {"traversal",
     "attachment; filename=\"../../escaped.txt\"; "
     "filename*=UTF-8''..%2F..%2Fescaped.txt",
     "a file that wants to leave its folder\n"},
};

} // namespace

std::optional<std::string> HostileDurmelleLink(const std::string &id,
                                               const HostInfo &host) {
  const std::string downloads = "http://dl." + host.domain + "/hostile/";
  if (id == "hostile-file")
    return kLocalFile;
  // An empty link is still a match and differs from nullopt, so callers must test the optional and
  // not the string.
  if (id == "hostile-empty")
    return "";
  if (id == "hostile-redirect")
    return downloads + "redirect";
  if (id == "hostile-dotname")
    return downloads + "dotname";
  if (id == "hostile-traversal")
    return downloads + "traversal";
  if (id == "hostile-control") {
    // An escape sequence that retitles a terminal, a bell, and a byte that
    // is no UTF-8.
    return downloads + "\x1b]0;owned\x07\xff/x";
  }
  return std::nullopt;
}

std::optional<std::string> HostileKalvoraAction(const std::string &id) {
  if (id == "hostile-action")
    return kLocalFile;
  return std::nullopt;
}

bool ServeHostileKalvoraPage(const std::string &id,
                             httplib::Response &response) {
  if (id != "hostile-redirect")
    return false;
  response.set_redirect(kLocalFile, 302);
  return true;
}

// Once the prefix matches, the request counts as answered, even with a 404 for an unknown name;
// the caller must not write another response after true.
bool ServeHostileDownload(const httplib::Request &request,
                          httplib::Response &response) {
  const std::string_view prefix = "/hostile/";
  const std::string_view path = request.path;
  if (!path.starts_with(prefix))
    return false;
  const std::string_view name = path.substr(prefix.size());
  if (name == "redirect") {
    response.set_redirect(kLocalFile, 302);
    return true;
  }
  for (const HostileFile &file : kFiles) {
    if (file.name == name) {
      response.set_header("Content-Disposition", file.disposition);
      response.set_content(file.body, "application/octet-stream");
      return true;
    }
  }
  response.status = 404;
  response.set_content("Not Found\n", "text/plain");
  return true;
}
