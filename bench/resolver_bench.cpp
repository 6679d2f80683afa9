// Each resolver from its built plug-in, through the tests' scripted host,
// on pages of 1 MiB and 64 MiB. The markers stand at the pages' ends and
// the status texts are absent, so each resolver scans its pages whole and
// runs its whole path to the direct link. The reference copies the same
// pages once: the least that receiving them costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pages.h"
#include "plugin_library.h"
#include "ratio_report.h"
#include "scripted_host.h"
#include "temp_dir.h"

namespace {

using scripted::Deliver;
using scripted::Script;

constexpr size_t kMiB = 1024 * 1024;

// The filler, then the bytes that matter.
std::string PageEndingWith(size_t size, const std::string &tail) {
  static std::map<size_t, std::string> fillers;
  std::string &filler = fillers[size];
  if (filler.empty())
    filler = bench::HtmlFiller(size);
  return filler.substr(0, size - tail.size()) + tail;
}

// What a resolver is handed, and what it must answer.
struct Request {
  std::string link, answer;
  std::vector<const std::string *> pages; // the pages it reads
};

Request DurmelleScript(size_t size) {
  const std::string link = "http://durmelle.com/file/abc123";
  const std::string direct = "http://dl1.durmelle.com/abc123/big.bin";
  Script.pages[link] = Deliver(PageEndingWith(
      size, "\r\n<p><a href=\"" + direct +
                "\">Download big.bin</a></p>\r\n<p>File size: 1.2 MB</p>"
                "<a href=\"http://durmelle.com/faq\">FAQ</a>\r\n"
                "</body></html>\r\n"));
  return {link, direct + "|5", {&*Script.pages[link][0]}};
}

Request TessivoScript(size_t size) {
  const std::string link = "http://tessivo.ru/download/abc123";
  const std::string direct = "http://dl3.tessivo.ru/abc123/song.mp3";
  const std::string linkMarker = "\xD1\xF1\xFB\xEB\xEA\xE0 \xE4\xEB\xFF "
                                 "\xF1\xEA\xE0\xF7\xE8\xE2\xE0\xED\xE8\xFF";
  Script.pages[link] = Deliver(PageEndingWith(
      size, "\r\n<form method=\"post\" action=\"/elsewhere\">\r\n"
            "<input type=\"hidden\" name=\"fid\" value=\"abc123\">\r\n"
            "<img src=\"/random/images/8f3a.gif\" alt=\"\">\r\n"
            "<input type=\"text\" name=\"confirmed_number\" value=\"\">\r\n"
            "<input type=\"submit\" value=\"Download\">\r\n</form>\r\n"
            "</body></html>\r\n"));
  Script.downloads["http://tessivo.ru/random/images/8f3a.gif"] = "GIF89a";
  Script.captcha = Deliver("k7m");
  Script.posts[link] = Deliver(
      PageEndingWith(size, "\r\n<p>" + linkMarker + ": <a href=\"" + direct +
                               "\">song.mp3</a></p>\r\n</body></html>\r\n"));
  return {
      link, direct + "|10", {&*Script.pages[link][0], &*Script.posts[link][0]}};
}

Request KalvoraScript(size_t size) {
  const std::string link = "http://kalvora.com/file/xyz789";
  const std::string action = "http://www.kalvora.com/download/xyz789";
  const std::string direct = "http://s7.kalvora.com/dl/xyz789/movie.avi";
  Script.headers = Deliver("HTTP/1.1 301 Moved Permanently\r"
                           "Location: http://www.kalvora.com/file/xyz789\r"
                           "Content-Type: text/html\r");
  Script.pages[link] = Deliver(PageEndingWith(
      size, "\n<img src=\"/capgen.php?id=55&amp;t=1\" alt=\"\">\n"
            "<form method=\"post\" action=\"" +
                action +
                "\">\n"
                "<input type=\"hidden\" name=\"op\" value=\"download2\">\n"
                "<input type=\"text\" name=\"imagestring\" value=\"\">\n"
                "<input type=\"submit\" value=\"Get link\">\n</form>\n"
                "</body></html>\n"));
  Script.downloads["http://www.kalvora.com/capgen.php?id=55&amp;t=1"] =
      "GIF89a";
  Script.captcha = Deliver("k7m");
  Script.posts[action] = Deliver(PageEndingWith(
      size, "<script>document.getElementById(\"downloadhtml\").innerHTML = "
            "'<a href=\"" +
                direct + "\">movie.avi</a>';</script>\n</body></html>\n"));
  return {link,
          direct + "|50",
          {&*Script.pages[link][0], &*Script.posts[action][0]}};
}

// Each plug-in loaded and initialised once, with one work directory.
PluginLibrary &Plugin(const std::string &name) {
  static TempDir work;
  static std::map<std::string, std::unique_ptr<PluginLibrary>> plugins;
  std::unique_ptr<PluginLibrary> &plugin = plugins[name];
  if (!plugin) {
    plugin = std::make_unique<PluginLibrary>(PluginPath(name));
    if (!plugin->ok()) {
      std::fprintf(stderr, "resolver_bench: cannot load %s\n", name.c_str());
      std::exit(1);
    }
    plugin->Init(0, work.path().c_str());
  }
  return *plugin;
}

size_t Bytes(const Request &request) {
  size_t bytes = 0;
  for (const std::string *page : request.pages)
    bytes += page->size();
  return bytes;
}

void Resolve(benchmark::State &state, const std::string &name,
             Request (*script)(size_t), size_t size) {
  scripted::Reset();
  const Request request = script(size);
  PluginLibrary &plugin = Plugin(name);
  for (auto _ : state) {
    scripted::Calls.clear();
    plugin.GetDirectLink(request.link.c_str());
  }
  if (scripted::Answers() != std::vector<std::string>{request.answer}) {
    state.SkipWithError("the resolver did not answer the direct link");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Bytes(request)));
}

void CopyPages(benchmark::State &state, Request (*script)(size_t),
               size_t size) {
  scripted::Reset();
  const Request request = script(size);
  for (auto _ : state) {
    for (const std::string *page : request.pages) {
      std::string copy(*page);
      benchmark::DoNotOptimize(copy.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Bytes(request)));
}

} // namespace

int main(int argc, char **argv) {
  const struct {
    const char *plugin;
    Request (*script)(size_t);
  } resolvers[] = {
      {"DurmelleLink", DurmelleScript},
      {"TessivoLink", TessivoScript},
      {"KalvoraLink", KalvoraScript},
  };
  for (const auto &r : resolvers) {
    for (const size_t size : {1 * kMiB, 64 * kMiB}) {
      const std::string label =
          std::string(r.plugin) + "/" + bench::SizeLabel(size);
      const std::string plugin = r.plugin;
      const auto script = r.script;
      benchmark::RegisterBenchmark(("resolve/" + label).c_str(),
                                   [=](benchmark::State &state) {
                                     Resolve(state, plugin, script, size);
                                   })
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(
          ("copy/" + label).c_str(),
          [=](benchmark::State &state) { CopyPages(state, script, size); })
          ->Unit(benchmark::kMillisecond);
      bench::Compare("resolve/" + label, "copy/" + label);
    }
  }
  return bench::RunAndCompare(argc, argv);
}
