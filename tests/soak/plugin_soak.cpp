// Many requests through one loaded plug-in, printing the resident memory as
// they go, so that a leak per request shows as growth. Not a test: a tool
// for scripts/long-run.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "plugin_library.h"
#include "scripted_host.h"
#include "temp_dir.h"

namespace {

// Finds the VmRSS line that Linux keeps for the running process. The number starts after the six
// characters of "VmRSS:", and atol skips the blanks before it and stops at the unit. Gives -1 when
// the file or the line is not there.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atol(line.c_str() + 6);
  }
  return -1;
}

// A full successful request of each plug-in, on pages of a realistic size.
void Script(const std::string &plugin, const std::string &link) {
  using scripted::Deliver;
  scripted::Reset();
  // 200 KiB makes a lost page copy stand out: about 21 of them already pass the 4096 KiB limit at
  // the end of main.
  const std::string filler(200 * 1024, 'x');
  if (plugin == "DurmelleLink") {
    scripted::Script.pages[link] =
        Deliver(filler + "<a href=\"http://d/f\">f</a> File size: 1");
  } else if (plugin == "TessivoLink") {
    scripted::Script.pages[link] =
        Deliver(filler + "<form><img src=\"/random/images/a.gif\">"
                         "<input name=confirmed_number></form>");
    scripted::Script.downloads["http://tessivo.ru/random/images/a.gif"] = "G";
    scripted::Script.captcha = Deliver("1234");
    scripted::Script.posts[link] = Deliver(
        filler +
        "\xD1\xF1\xFB\xEB\xEA\xE0 \xE4\xEB\xFF \xF1\xEA\xE0\xF7\xE8\xE2\xE0"
        "\xED\xE8\xFF <a href=\"http://dl/t\">");
  } else {
    scripted::Script.pages[link] =
        Deliver(filler + "<img src=\"/capgen.php?1\"><form action=/go>"
                         "<input name=imagestring></form>");
    scripted::Script.headers = Deliver("Location: http://www.kalvora.com/\r");
    scripted::Script.downloads["http://www.kalvora.com/capgen.php?1"] = "G";
    scripted::Script.captcha = Deliver("k7m");
    scripted::Script.posts["/go"] = Deliver(
        filler + "downloadhtml\").innerHTML='<a href=\"http://dl/k\">'");
  }
}

} // namespace

// Returns 2 for a missing argument, 1 when the library does not load, a request gives no answer or
// memory grows too much, and 0 otherwise.
int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: plugin_soak PLUGIN [REQUESTS]\n");
    return 2;
  }
  const std::string plugin = argv[1];
  const int requests = argc > 2 ? std::atoi(argv[2]) : 10000;
  const std::string link = plugin == "TessivoLink" ? "http://tessivo.ru/d/1"
                           : plugin == "KalvoraLink"
                               ? "http://kalvora.com/file/1"
                               : "http://durmelle.com/file/1";
  // Declared before the library, so the directory outlives it: locals are destroyed in reverse
  // order.
  TempDir work;
  PluginLibrary library(PluginPath(plugin));
  if (!library.ok())
    return 1;
  Script(plugin, link);
  library.Init(1, work.path().c_str());
  long first = -1;
  for (int i = 1; i <= requests; ++i) {
    // Left to pile up, the record would itself grow with each request and look like a leak.
    // Clearing it also makes the last call below belong to this request.
    scripted::Calls.clear();
    library.GetDirectLink(link.c_str());
    if (scripted::Calls.empty() || scripted::Calls.back().name != "SetResult") {
      std::fprintf(stderr, "request %d gave no answer\n", i);
      return 1;
    }
    // The baseline waits for the first tenth, request 1000 of 10000, so that memory taken once
    // while warming up does not count as growth.
    if (i == requests / 10)
      first = ResidentKiB();
    if (i % (requests / 10) == 0) {
      std::printf("%s request %6d: resident %ld KiB\n", plugin.c_str(), i,
                  ResidentKiB());
    }
  }
  library.Destroy();
  const long last = ResidentKiB();
  std::printf("%s: %ld KiB after %d requests, %ld KiB after %d\n",
              plugin.c_str(), first, requests / 10, last, requests);
  // Flat: allocator noise only, well under one page copy per request.
  return last - first > 4096 ? 1 : 0;
}
