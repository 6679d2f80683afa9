// Tessivo: Russian pages in Windows-1251, a numeric captcha under
// /random/images/, and the form posted back to the page's own address.
#include <optional>

#include "captcha_image.h"
#include "cp1251.h"
#include "http_util.h"
#include "services.h"

namespace {

// Passed to SizeText in place of its default units, so that sizes on these pages read in Russian.
const SizeUnits kRussianUnits{"байт", "КБ", "МБ", "ГБ"};

// The pages are written in UTF-8 and sent in the service's code page.
void SendPage(httplib::Response &response, const std::string &title,
              const std::string &body, int status = 200) {
  // The whole page is converted in one go, so title and body must still be UTF-8 when they are
  // passed in. The meta tag and the Content-Type header both name windows-1251 and have to change
  // together with the conversion.
  const std::string page =
      "<!DOCTYPE html>\n<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=windows-1251\">\n<title>" +
      title +
      " — Tessivo</title>\n</head>\n<body>\n"
      "<div class=\"menu\"><a href=\"/\">Главная</a> | "
      "<a href=\"/upload\">Загрузить файл</a> | "
      "<a href=\"/faq\">Вопросы и ответы</a></div>\n" +
      body +
      "<div class=\"footer\">© Tessivo. Бесплатный файлообменник: файлы "
      "хранятся 30 дней после последнего скачивания.</div>\n"
      "</body>\n</html>\n";
  response.status = status;
  response.set_content(ToCp1251(page), "text/html; charset=windows-1251");
}

// Sent with status 200, like the Russian variant below, so a client must recognise the text. Here
// the heading is English and the explanation Russian.
void SendNotFound(httplib::Response &response) {
  SendPage(response, "Ошибка",
           "<h1>File not found!</h1>\n"
           "<p>Файл с таким адресом не существует. Проверьте ссылку.</p>\n");
}

// The same outcome in another wording, with no English phrase to look for; the id "notfound-ru"
// selects it.
void SendNotFoundRussian(httplib::Response &response) {
  SendPage(response, "Ошибка",
           "<h1>Ошибка</h1>\n<p>Запрошенный файл не найден !!!</p>\n"
           "<p>Возможно, он был удалён владельцем.</p>\n");
}

void SendCaptchaPage(httplib::Response &response, SimState &state,
                     const std::string &sid, const std::string &id,
                     std::optional<std::uint64_t> size, bool wrongCode) {
  const std::string token = state.sessions.IssueCaptcha(sid);
  // Read after IssueCaptcha, since the picture's width in the page is worked out from the number
  // of characters in the code just issued.
  const std::string code = state.sessions.Code(sid);
  std::string body = "<h1>Скачивание файла</h1>\n<p>Файл: <b>" + id + "</b>";
  if (size)
    body += ", размер: " + SizeText(*size, kRussianUnits);
  body += "</p>\n";
  if (wrongCode) {
    body += "<div class=\"HTag3\">Вы ввели неверный код. Попробуйте ещё "
            "раз.</div>\n";
  }
  // The action is a path without a host, so the form goes back to whichever host served the page.
  // The image name is the token plus ".gif", the ending that SendCaptchaImage takes off again.
  body += "<form method=\"post\" action=\"/download/" + id +
          "\">\n"
          "<input type=\"hidden\" name=\"fid\" value=\"" +
          id +
          "\">\n"
          "<p>Чтобы получить ссылку, введите число с картинки:</p>\n"
          "<p><img src=\"/random/images/" +
          token + ".gif\" width=\"" +
          std::to_string(CaptchaWidth(code.size())) + "\" height=\"" +
          std::to_string(kCaptchaHeight) +
          "\" alt=\"Код подтверждения\"></p>\n"
          "<p><input type=\"text\" name=\"confirmed_number\" value=\"\" "
          "size=\"6\" maxlength=\"4\"></p>\n"
          "<p><input type=\"submit\" value=\"Получить ссылку\"></p>\n"
          "</form>\n"
          "<p>Не видите число? Обновите страницу, и картинка сменится.</p>\n";
  SendPage(response, "Скачать " + id, body);
}

// A captcha whose address tries to climb out of the host's work directory
// and to move the download elsewhere with a "|".
void SendHostileCaptchaPage(httplib::Response &response, SimState &state,
                            const std::string &sid) {
  // The token is a real one, but the address around it has further slashes, for which PathId
  // returns nothing. Asking for it as written therefore ends at the 404 page and not at a picture.
  const std::string token = state.sessions.IssueCaptcha(sid);
  SendPage(response, "Скачать",
           "<form method=\"post\" action=\"/download/hostile\">\n"
           "<img src=\"/random/images/../../../" +
               token +
               ".gif|../../../../../../tmp/plgsim-hostile.gif\">\n"
               "<input type=\"text\" name=\"confirmed_number\" value=\"\">\n"
               "</form>\n");
}

// The address stands twice, as the anchor's target and as its visible text, so a client that
// collects every match sees it two times.
void SendLinkPage(httplib::Response &response, const HostInfo &host,
                  const std::string &id, std::uint64_t size) {
  const std::string link = DirectLink(host, id);
  SendPage(response, "Скачать " + id,
           "<h1>Файл готов</h1>\n<p>Ссылка для скачивания файла <b>" + id +
               "</b> (" + SizeText(size, kRussianUnits) +
               "):</p>\n<p><a href=\"" + link + "\">" + link +
               "</a></p>\n"
               "<p>Ссылка действует, пока не закрыт браузер. Докачка "
               "поддерживается.</p>\n");
}

void SendCaptchaImage(httplib::Response &response, SimState &state,
                      std::string_view imageName) {
  constexpr std::string_view suffix = ".gif";
  // "abc.gif" gives the token "abc". A name without the ending is not looked up at all and gets
  // the same 404 as an empty code.
  const std::string code = imageName.ends_with(suffix)
                               ? state.sessions.CodeOfToken(imageName.substr(
                                     0, imageName.size() - suffix.size()))
                               : std::string();
  if (code.empty()) {
    response.status = 404;
    response.set_content("Not Found\n", "text/plain");
    return;
  }
  response.set_header("Cache-Control", "no-store");
  response.set_content(
      DrawCaptchaGif(code, CaptchaSeed(), state.faults.captchaStyle),
      "image/gif");
}

} // namespace

void ServeTessivo(const httplib::Request &request, httplib::Response &response,
                  SimState &state, const HostInfo &host) {
  // Pictures are served before a session is joined, since the token is enough to find the code.
  // With nothing after the prefix, the request falls through to the 404 page below.
  const std::string image = PathId(request, "/random/images/");
  if (!image.empty())
    return SendCaptchaImage(response, state, image);
  const std::string id = PathId(request, "/download/");
  if (id.empty()) {
    // The one page of this handler that passes 404; a missing file is reported with status 200.
    return SendPage(response, "Страница не найдена",
                    "<h1>Страница не найдена</h1>\n", 404);
  }

  const std::string sid = JoinSession(request, response, state, host);
  // The three reserved ids are settled before the file set is opened. "hostile" is answered alike
  // for GET and POST, so its form leads back to a new hostile captcha whatever was typed.
  if (id == "notfound")
    return SendNotFound(response);
  if (id == "notfound-ru")
    return SendNotFoundRussian(response);
  if (id == "hostile")
    return SendHostileCaptchaPage(response, state, sid);
  // "gone" has no file and no size, yet its captcha page is shown; only other ids without a file
  // are refused here.
  const bool gone = id == "gone";
  const auto file = gone ? nullptr : state.files.Open(id);
  if (!gone && !file)
    return SendNotFound(response);
  std::optional<std::uint64_t> size;
  if (file)
    size = file->size();

  if (request.method != "POST")
    return SendCaptchaPage(response, state, sid, id, size, false);
  // The typed number is not checked for "gone": any POST gets this error, worded differently from
  // the two not-found pages. Returning here also ensures that size has a value when the link page
  // reads it.
  if (gone) {
    return SendPage(response, "Ошибка",
                    "<h1>Ошибка</h1>\n<p>Error: file not found!</p>\n");
  }
  const auto fields = ParseFormBody(request.body);
  const auto typed = fields.find("confirmed_number");
  const std::string code = state.sessions.Code(sid);
  // The number must match exactly. An empty session code is refused, since an empty field would
  // otherwise equal it; a retry page then issues another captcha.
  if (typed == fields.end() || code.empty() || typed->second != code)
    return SendCaptchaPage(response, state, sid, id, size, true);
  // The permission belongs to this session and id, so the later download has to send the same
  // cookie.
  state.sessions.AllowDownload(sid, id);
  SendLinkPage(response, host, id, *size);
}
