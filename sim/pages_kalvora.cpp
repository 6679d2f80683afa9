// Kalvora: the bare host sends everyone to www; the www host's pages carry a
// site search form, then the captcha from /capgen.php and the download
// form, and the result page writes the link from a script.
#include <algorithm>
#include <optional>

#include "captcha_image.h"
#include "hostile.h"
#include "http_util.h"
#include "services.h"

namespace {

// The reserved ids whose page is a status text instead of a download.
const struct {
  // Compared with the whole id, case included. The "notfound" entry must stay first, because
  // SendNotFound takes its texts from index 0.
  std::string_view id;
  const char *heading;
  const char *text;
} kStatusPages[] = {
    {"notfound", "404 Not Found",
     "The file you were looking for could not be found, sorry for any "
     "inconvenience."},
    {"removed", "File Not Available",
     "The file was removed by the administrator."},
    {"expired", "File Not Available",
     "The file has expired due to inactivity and is no longer stored."},
    {"unavailable", "File Not Available",
     "The link you have clicked is not available. Please check the address."},
    {"busy", "Please Wait",
     "All download slots assigned to your country are in use. Please try "
     "again later."},
};

// Leaves the response's status alone, so a code set before the call, such as the 404 for a path
// without an id, is kept. The status texts in the table are sent without an error code of their
// own.
void SendPage(httplib::Response &response, const std::string &title,
              const std::string &body) {
  response.set_content(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
          title +
          " - Kalvora</title>\n</head>\n<body>\n"
          "<div id=\"header\"><a href=\"http://www.kalvora.com/\">Kalvora</a> "
          "<a href=\"http://www.kalvora.com/premium\">Premium</a> "
          "<a href=\"http://www.kalvora.com/faq\">FAQ</a>\n"
          "<form action=\"/search\"><input name=\"q\"></form></div>\n" +
          body +
          "<div id=\"footer\">Kalvora file hosting. "
          "<a href=\"http://www.kalvora.com/tos\">Terms of service</a></div>\n"
          "</body>\n</html>\n",
      "text/html; charset=utf-8");
}

void SendStatus(httplib::Response &response, const char *heading,
                const char *text) {
  SendPage(response, heading,
           std::string("<h2>") + heading + "</h2>\n<p>" + text + "</p>\n");
}

void SendNotFound(httplib::Response &response) {
  SendStatus(response, kStatusPages[0].heading, kStatusPages[0].text);
}

// Every call issues a captcha for the session, so a page shown again after a wrong code carries a
// newly issued token. Without a size the parentheses after the name are left out. The action is
// written as given, which lets callers pass an absolute address, a relative one or a hostile one.
void SendCaptchaPage(httplib::Response &response, SimState &state,
                     const std::string &sid, const std::string &id,
                     std::optional<std::uint64_t> size, bool wrongCode,
                     const std::string &action) {
  const std::string token = state.sessions.IssueCaptcha(sid);
  std::string body = "<h2>Download File</h2>\n<p>You have requested <b>" +
                     HtmlEscape(id) + "</b>";
  if (size)
    body += " (" + SizeText(*size) + ")";
  body += "</p>\n";
  if (wrongCode)
    body += "<div class=\"err\">Wrong captcha</div>\n";
  // The token is the whole query string, with no parameter name before it; SendCaptchaImage relies
  // on that when it takes everything after the "?".
  body += "<p>Type the characters you see in the picture:</p>\n"
          "<img src=\"/capgen.php?" +
          token +
          "\" alt=\"captcha\">\n"
          "<form method=\"post\" action=\"" +
          action +
          "\">\n"
          "<input type=\"hidden\" name=\"op\" value=\"download2\">\n"
          "<input type=\"hidden\" name=\"id\" value=\"" +
          id +
          "\">\n"
          "<input type=\"text\" name=\"imagestring\" value=\"\">\n"
          "<input type=\"submit\" value=\"Create Download Link\">\n"
          "</form>\n";
  SendPage(response, "Download " + id, body);
}

// The span is empty in the markup and the anchor stands only inside the script's string, so a
// client that does not run scripts has to find the link in the script text. The anchor's attribute
// uses double quotes because the script's string is in single ones.
void SendLinkPage(httplib::Response &response, const HostInfo &host,
                  const std::string &id, std::uint64_t size) {
  const std::string link = DirectLink(host, id);
  SendPage(response, "Download " + id,
           "<h2>Download File</h2>\n<p>" + id + " (" + SizeText(size) +
               ")</p>\n<span id=\"downloadhtml\"></span>\n"
               "<script type=\"text/javascript\">\n"
               "document.getElementById(\"downloadhtml\").innerHTML = '<a "
               "href=\"" +
               link + "\">" + id +
               "</a>';\n</script>\n"
               "<p>The link works for this browser session only.</p>\n");
}

void SendCaptchaImage(const httplib::Request &request,
                      httplib::Response &response, SimState &state) {
  // Searched in target, because path comes without the query. In "/capgen.php?abc" the "?" is at
  // 11 and the token is "abc"; without a "?" the code stays empty and the answer is 404.
  const std::size_t query = request.target.find('?');
  const std::string code =
      query == std::string::npos
          ? std::string()
          : state.sessions.CodeOfToken(
                std::string_view(request.target).substr(query + 1));
  if (code.empty()) {
    response.status = 404;
    response.set_content("Not Found\n", "text/plain");
    return;
  }
  // Each fetch is drawn with a new seed, and no-store keeps a cache from answering with an earlier
  // picture.
  response.set_header("Cache-Control", "no-store");
  response.set_content(
      DrawCaptchaGif(code, CaptchaSeed(), state.faults.captchaStyle),
      "image/gif");
}

// Folds only the letters A to Z, so "aB3" equals "Ab3". The sizes must be compared first:
// std::equal reads as many characters of b as a has, and would run past the end of a shorter b.
bool SameCodeAnyCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

void ServeKalvora(const httplib::Request &request, httplib::Response &response,
                  SimState &state, const HostInfo &host) {
  // Answered before JoinSession, so fetching a picture neither needs nor creates a session; the
  // token alone leads to the code.
  if (request.path == "/capgen.php")
    return SendCaptchaImage(request, response, state);
  if (request.path == "/search") {
    return SendPage(response, "Search",
                    "<h2>Search</h2>\n<p>No public files match.</p>\n");
  }
  const std::string id = PathId(request, "/file/");
  if (id.empty()) {
    // Set here because SendNotFound leaves the status as it is. The other not-found answers in
    // this handler do not set it.
    response.status = 404;
    return SendNotFound(response);
  }

  const std::string sid = JoinSession(request, response, state, host);
  // The reserved ids are tried before the file set, so a file named "busy" could not be reached
  // here.
  for (const auto &status : kStatusPages) {
    if (status.id == id)
      return SendStatus(response, status.heading, status.text);
  }
  // True means that the response has already been written.
  if (ServeHostileKalvoraPage(id, response))
    return;
  // Such an id gets the captcha page on a POST too: the typed code is not compared and no
  // permission is given.
  if (const auto hostile = HostileKalvoraAction(id)) {
    return SendCaptchaPage(response, state, sid, id, std::nullopt, false,
                           *hostile);
  }
  // relative-FILE: FILE's captcha page whose form posts to "FILE", an
  // address relative to the page, which is /file/FILE on the www host
  // the page was redirected to.
  const std::string_view relativePrefix = "relative-";
  // The page at /file/relative-a.bin posts to "a.bin", which resolves to /file/a.bin and takes the
  // ordinary path below, where the code is looked up by the same session. A POST to the prefixed
  // address itself is answered as not found, which shows up a client that ignores the form's
  // action.
  if (id.starts_with(relativePrefix)) {
    const std::string fileId = id.substr(relativePrefix.size());
    const auto file = state.files.Open(fileId);
    if (!file || request.method == "POST")
      return SendNotFound(response);
    return SendCaptchaPage(response, state, sid, fileId, file->size(), false,
                           fileId);
  }
  const std::string action = "http://www.kalvora.com/file/" + id;
  // "gone" shows a captcha page without a size and turns into not found once the form is posted,
  // as if the file had vanished in between. The file set is not asked for it.
  const bool gone = id == "gone";
  const auto file = gone ? nullptr : state.files.Open(id);
  if (!gone && !file)
    return SendNotFound(response);
  // Past this point size is empty only for "gone". That id returns before the link page, so the
  // dereference at the end always has a value.
  std::optional<std::uint64_t> size;
  if (file)
    size = file->size();

  if (request.method != "POST")
    return SendCaptchaPage(response, state, sid, id, size, false, action);
  if (gone)
    return SendNotFound(response);
  const auto fields = ParseFormBody(request.body);
  const auto typed = fields.find("imagestring");
  const std::string code = state.sessions.Code(sid);
  // An empty session code must count as wrong, or a form with an empty field would match it. The
  // code is read before SendCaptchaPage issues the next one, so the answer is held against the
  // captcha that was pending.
  if (typed == fields.end() || code.empty() ||
      !SameCodeAnyCase(typed->second, code))
    return SendCaptchaPage(response, state, sid, id, size, true, action);
  // Reached only after a matching code. The permission is stored under the same id that the link
  // page puts in the direct link.
  state.sessions.AllowDownload(sid, id);
  SendLinkPage(response, host, id, *size);
}
