// Durmelle: no captcha; the page itself lets its session download, and the
// link stands right before the file's size.
#include "hostile.h"
#include "http_util.h"
#include "services.h"

namespace {

// The status defaults to 200, so an error page that passes none goes out as a success, and a
// client can tell it from a download page only by its text.
void SendPage(httplib::Response &response, const std::string &title,
              const std::string &body, int status = 200) {
  response.status = status;
  response.set_content(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
          title +
          " - Durmelle</title>\n</head>\n<body>\n"
          "<ul class=\"nav\"><li><a href=\"http://durmelle.com/\">Home</a></li>"
          "<li><a href=\"http://durmelle.com/upload\">Upload</a></li>"
          "<li><a href=\"http://durmelle.com/faq\">FAQ</a></li></ul>\n" +
          body +
          "<ul class=\"footer\"><li><a href=\"http://durmelle.com/terms\">"
          "Terms</a></li><li><a href=\"http://durmelle.com/abuse\">Report "
          "abuse</a></li></ul>\n</body>\n</html>\n",
      "text/html; charset=utf-8");
}

void SendNotFound(httplib::Response &response) {
  SendPage(response, "404 Not Found",
           "<h1>404 Not Found</h1>\n<p>There is no such file here.</p>\n", 404);
}

} // namespace

void ServeDurmelle(const httplib::Request &request, httplib::Response &response,
                   SimState &state, const HostInfo &host) {
  const std::string id = PathId(request, "/file/");
  if (id.empty())
    return SendNotFound(response);
  // Joined before the reserved ids are looked at, so the error pages below also set a session
  // cookie; a path without an id has already returned.
  const std::string sid = JoinSession(request, response, state, host);
  if (id == "invalid") {
    return SendPage(response, "Error",
                    "<h1>Error</h1>\n<p>Invalid file ID</p>\n");
  }
  if (id == "deleted") {
    return SendPage(response, "Error",
                    "<h1>Error</h1>\n<p>File is deleted</p>\n");
  }
  // This page opens no file and grants no permission; its size is a fixed text.
  if (const auto link = HostileDurmelleLink(id, host)) {
    return SendPage(response, "hostile",
                    "<h1>hostile</h1>\n<p><a href=\"" + *link +
                        "\">Download</a></p>\n<p>File size: 1 KB</p>\n");
  }
  // relative-FILE: FILE's page with its link written without the scheme
  // ("//dl.durmelle.com/..."), as pages served over http and https write
  // it.
  const std::string_view relativePrefix = "relative-";
  // For "relative-a.bin" the prefix takes nine characters and fileId becomes "a.bin", while id
  // keeps the full name for the title and heading.
  const bool relative = id.starts_with(relativePrefix);
  const std::string fileId = relative ? id.substr(relativePrefix.size()) : id;
  // "notfound" gives a null file even if the file set has one of that name.
  const auto file = fileId == "notfound" ? nullptr : state.files.Open(fileId);
  if (!file)
    return SendNotFound(response);

  // The permission is recorded under fileId, the name DirectLink puts in the address, not under
  // the id with its prefix.
  state.sessions.AllowDownload(sid, fileId);
  std::string link = DirectLink(host, fileId);
  if (relative)
    link.erase(0, link.find("//"));
  SendPage(response, id,
           "<h1>" + id + "</h1>\n<p><a href=\"" + link + "\">Download " +
               fileId + "</a></p>\n<p>File size: " + SizeText(file->size()) +
               "</p>\n<p><a href=\"http://durmelle.com/report/" + fileId +
               "\">Report this file</a></p>\n");
}
