// The links of serve's API: added all or none and within bounds, refused
// with get's words, listed a page at a time with counts and filters,
// cleared, and removed with or without their file.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serve_fixture.h"

namespace e2e {
namespace {

TEST_F(Serve, AddingIsAllOrNothingAndBounded) {
  auto serve = StartServe();
  std::vector<std::string> many(1001, "http://durmelle.com/file/notfound");
  struct Case {
    std::string what, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"not an http link",
       R"({"links":["http://durmelle.com/file/a","ftp://x/y"]})", 400},
      {"not a list", R"({"links":"http://durmelle.com/file/a"})", 400},
      {"no JSON", "links", 400},
      {"too many", json{{"links", many}}.dump(), 400},
      {"too large", std::string(2 << 20, ' '), 413},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto res = serve->client().Post("/api/links", serve->Auth(), k.body,
                                          "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
  }
  const auto res = serve->Post(
      "/api/links", {{"links", {"http://durmelle.com/file/a", "ftp://x/y"}}});
  EXPECT_EQ(json::parse(res->body)["invalid"], json({"ftp://x/y"}));
  EXPECT_EQ(serve->Get("/api/links")["links"].size(), 0u);
}

TEST_F(Serve, RemoveKeepsTheFileOrDeletesIt) {
  auto serve = StartServe();
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/notes.txt",
                  "http://durmelle.com/file/archive.bin"});
  const std::vector<json> links = serve->WaitForEnd(ids, "");
  ASSERT_EQ(links[0]["state"], "done");
  ASSERT_EQ(links[1]["state"], "done");
  const auto kept = serve->client().Delete(
      ("/api/links/" + std::to_string(ids[0])).c_str(), serve->Auth());
  const auto deleted = serve->client().Delete(
      ("/api/links/" + std::to_string(ids[1]) + "?file=1").c_str(),
      serve->Auth());
  ASSERT_TRUE(kept && deleted);
  EXPECT_EQ(kept->status, 204);
  EXPECT_EQ(deleted->status, 204);
  EXPECT_EQ(Tree(output_), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(serve->Get("/api/links")["links"].size(), 0u);
  const auto gone = serve->client().Get(
      ("/api/links/" + std::to_string(ids[0])).c_str(), serve->Auth());
  EXPECT_EQ(gone->status, 404);
}

TEST_F(Serve, ANestingBombIsRefusedAndTheServerGoesOn) {
  auto serve = StartServe();
  const auto nested = [](int depth) {
    return R"({"links":[)" + std::string(depth, '[') + std::string(depth, ']') +
           "]}";
  };
  struct Case {
    std::string what, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"a hundred thousand levels", nested(100000), 400},
      {"33 levels", nested(31), 400},
      {"brackets in a string count for nothing",
       R"({"links":["http://durmelle.com/file/notfound"],"note":"\")" +
           std::string(100, '[') + R"("})",
       201},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const auto res = serve->client().Post("/api/links", serve->Auth(), k.body,
                                          "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status) << res->body;
    if (k.status == 400) {
      EXPECT_EQ(json::parse(res->body)["error"],
                "the body nests deeper than 32 levels");
    }
  }
  EXPECT_EQ(serve->Get("/api/links")["total"], 1);
}

TEST_F(Serve, LinksAreRefusedWithGetsWords) {
  auto serve = StartServe();
  const std::string base = "http://durmelle.com/file/";
  const std::string unreadable =
      ": no plug-in: the link is no URL that libcurl reads";
  struct Case {
    std::string link, error;
    // get's exit for it, when given to get too (a process each, under
    // memcheck too: a few show that the words are get's); 0: not given.
    int getExit;
  };
  const std::vector<Case> cases = {
      {"http://", "http://" + unreadable, 2},
      {"ftp://durmelle.com/x",
       "not an http or https link: ftp://durmelle.com/x", 15},
      {base + "a\rb", base + "a\\x0db" + unreadable, 2},
      {base + "a\nb", base + "a\\x0ab" + unreadable, 0},
      {base + std::string("a\0b", 3), base + "a\\x00b" + unreadable, 0},
      {base + "a\x1b[2Jb", base + "a\\x1b[2Jb" + unreadable, 0},
      {base + "a b", base + "a b" + unreadable, 0},
      {base + "<script>",
       "a link with markup (<, > or \"): " + base + "<script>", 15},
      {base + std::string(8200, 'a'), "a link longer than 8 KiB (8225 bytes)",
       15},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.error.substr(0, 80));
    const auto res = serve->Post("/api/links", {{"links", {k.link}}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 400);
    const json body = json::parse(res->body);
    EXPECT_EQ(body["invalid"], json({k.link}));
    EXPECT_EQ(body["error"], k.error);
    if (k.getExit != 0) {
      const ProcessResult get = Run({"get", "-o", output_, k.link});
      EXPECT_EQ(get.exitCode, k.getExit);
      EXPECT_EQ(get.err, "plghost: " + k.error + "\n");
    }
  }
  // The longest link taken is taken.
  EXPECT_EQ(
      serve->Add({"http://durmelle.com/file/" + std::string(8192 - 25, 'a')})
          .size(),
      1u);
  EXPECT_EQ(serve->Get("/api/links")["total"], 1);
}

TEST_F(Serve, PagesCountsFiltersAndClear) {
  auto serve = StartServe({"-j", "2"});
  const std::vector<int64_t> ids = serve->Add({
      "http://durmelle.com/file/notes.txt",
      "http://nowhere.example/Alpha",
      "http://durmelle.com/file/part1.bin",
      "http://nowhere.example/beta",
      "http://durmelle.com/file/part2.bin",
  });
  serve->WaitForEnd(ids, "");
  const int64_t waiting =
      serve->Add({"http://tessivo.ru/download/archive.bin"})[0];
  serve->WaitForCaptcha(waiting);
  ASSERT_EQ(serve->Post("/api/links/" + std::to_string(waiting) + "/pause", {})
                ->status,
            200);
  const json counts = {{"all", 6},     {"queued", 0},      {"resolving", 0},
                       {"captcha", 0}, {"downloading", 0}, {"paused", 1},
                       {"done", 3},    {"failed", 2}};
  struct Case {
    std::string query;
    std::vector<int64_t> shown;
    size_t total;
  };
  const std::vector<Case> cases = {
      {"", {ids[0], ids[1], ids[2], ids[3], ids[4], waiting}, 6},
      {"?offset=1&limit=2", {ids[1], ids[2]}, 6},
      {"?offset=10", {}, 6},
      {"?limit=0", {}, 6},
      {"?state=failed", {ids[1], ids[3]}, 2},
      {"?state=paused,done", {ids[0], ids[2], ids[4], waiting}, 4},
      {"?state=done&offset=2", {ids[4]}, 3},
      {"?q=ALPHA", {ids[1]}, 1},
      {"?q=part", {ids[2], ids[4]}, 2},
      {"?q=example&state=done", {}, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.query);
    const json page = serve->Get("/api/links" + k.query);
    std::vector<int64_t> shown;
    for (const json &link : page["links"])
      shown.push_back(link["id"]);
    EXPECT_EQ(shown, k.shown);
    EXPECT_EQ(page["total"], k.total);
    EXPECT_EQ(page["counts"], counts);
  }
  for (const std::string bad : {"offset=-1", "offset=x", "limit=1001", "limit=",
                                "state=bogus", "state=done,", "state="}) {
    SCOPED_TRACE(bad);
    const auto res =
        serve->client().Get(("/api/links?" + bad).c_str(), serve->Auth());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_FALSE(json::parse(res->body)["error"].get<std::string>().empty());
  }

  // What each link allows: no retry without a plug-in, no removal of a
  // file a link has none of.
  const json done = serve->Link(ids[0]);
  EXPECT_EQ(done["actions"], json({"retry", "remove", "remove_file"}));
  const json failed = serve->Link(ids[1]);
  EXPECT_EQ(failed["actions"], json({"remove"}));
  EXPECT_EQ(serve->Link(waiting)["actions"], json({"resume", "remove"}));
  const auto retried =
      serve->Post("/api/links/" + std::to_string(ids[1]) + "/retry", {});
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->status, 409);

  const auto cleared = serve->Post("/api/links/clear", {});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 200);
  EXPECT_EQ(json::parse(cleared->body), json({{"removed", 3}}));
  const json left = serve->Get("/api/links");
  EXPECT_EQ(left["total"], 3);
  EXPECT_EQ(left["counts"]["done"], 0);
  EXPECT_EQ(left["counts"]["all"], 3);
  EXPECT_EQ(Tree(output_),
            (std::vector<std::string>{"notes.txt", "part1.bin", "part2.bin"}));
  EXPECT_EQ(json::parse(serve->Post("/api/links/clear", {})->body)["removed"],
            0);
}

TEST_F(Serve, AFileGoesOnlyWithTheLastLinkThatNamesIt) {
  auto serve = StartServe();
  // The second finds the file the first wrote there already.
  const std::vector<int64_t> ids =
      serve->Add({"http://durmelle.com/file/notes.txt",
                  "http://durmelle.com/file/notes.txt"});
  const std::vector<json> links = serve->WaitForEnd(ids, "");
  ASSERT_EQ(links[0]["state"], "done");
  ASSERT_EQ(links[1]["state"], "done");
  ASSERT_EQ(links[1]["file"], "notes.txt");
  // Neither has the file to itself.
  EXPECT_EQ(links[0]["actions"], json({"retry", "remove"}));
  EXPECT_EQ(links[1]["actions"], json({"retry", "remove"}));
  const auto remove = [&](int64_t id) {
    const auto res = serve->client().Delete(
        ("/api/links/" + std::to_string(id) + "?file=1").c_str(),
        serve->Auth());
    return res ? res->status : 0;
  };
  EXPECT_EQ(remove(ids[1]), 204);
  EXPECT_EQ(Tree(output_), std::vector<std::string>{"notes.txt"});
  const json kept = serve->Link(ids[0]);
  EXPECT_EQ(kept["state"], "done");
  EXPECT_EQ(kept["actions"], json({"retry", "remove", "remove_file"}));
  const auto file = serve->client().Get(
      ("/api/links/" + std::to_string(ids[0]) + "/file").c_str(),
      serve->Auth());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, Original("notes.txt"));
  EXPECT_EQ(remove(ids[0]), 204);
  EXPECT_EQ(Tree(output_), std::vector<std::string>{});
}

} // namespace
} // namespace e2e
