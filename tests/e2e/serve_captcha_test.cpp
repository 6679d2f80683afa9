// Links of serve's queue that wait for a code: the three services with
// their captchas typed through the API, a waiting link that takes no slot
// and takes its slot back once answered, and a wrong code told as such.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serve_fixture.h"

namespace e2e {
namespace {

TEST_F(Serve, ThreeServicesWithTheirCaptchasTypedThroughTheApi) {
  auto serve = StartServe({"-j", "3"});
  const std::vector<int64_t> ids =
      serve->Add({"http://tessivo.ru/download/archive.bin",
                  "http://kalvora.com/file/notes.txt",
                  "  ", // blank: skipped
                  "http://www.durmelle.com/file/part1.bin"});
  ASSERT_EQ(ids.size(), 3u);
  int captchas = 0;
  const std::vector<json> links = serve->WaitForEnd(ids, kCode, &captchas);
  // Tessivo's and Kalvora's, one each; Durmelle shows none.
  EXPECT_EQ(captchas, 2);
  const std::vector<std::string> plugins = {"TessivoLink", "KalvoraLink",
                                            "DurmelleLink"};
  const std::vector<std::string> files = {"archive.bin", "notes.txt",
                                          "part1.bin"};
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(links[i].dump());
    EXPECT_EQ(links[i]["state"], "done");
    EXPECT_EQ(links[i]["plugin"], plugins[i]);
    EXPECT_EQ(links[i]["error"], "");
    const std::string file = links[i]["file"];
    const std::string original = Original(files[i]);
    EXPECT_EQ(file, files[i]);
    EXPECT_EQ(links[i]["size"], original.size());
    EXPECT_EQ(links[i]["received"], original.size());
    EXPECT_EQ(ReadFile(output_ / file), original);
    const auto got = serve->client().Get(
        ("/api/links/" + std::to_string(ids[i]) + "/file").c_str(),
        serve->Auth());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, original);
    EXPECT_EQ(got->get_header_value("Content-Disposition")
                  .rfind("attachment; filename=\"" + file + "\"", 0),
              0u);
  }
  const json all = serve->Get("/api/links");
  ASSERT_EQ(all["links"].size(), 3u);
  EXPECT_EQ(all["links"][1]["id"], ids[1]);
}

TEST_F(Serve, ALinkWaitingForACodeTakesNoSlot) {
  auto serve = StartServe({"-j", "1"});
  // The Tessivo link runs first and waits for its code; with -j 1 the
  // Durmelle links behind it still run, one after the other.
  const std::vector<int64_t> ids =
      serve->Add({"http://tessivo.ru/download/notes.txt",
                  "http://durmelle.com/file/notes.txt",
                  "http://durmelle.com/file/part1.bin"});
  const json waiting = serve->WaitForCaptcha(ids[0]);
  const std::vector<json> durmelle = serve->WaitForEnd({ids[1], ids[2]}, "");
  EXPECT_EQ(durmelle[0]["state"], "done") << durmelle[0].dump();
  EXPECT_EQ(durmelle[1]["state"], "done") << durmelle[1].dump();
  const json still = serve->Link(ids[0]);
  EXPECT_EQ(still["state"], "captcha");
  EXPECT_EQ(still["captcha"]["id"], waiting["captcha"]["id"]);
  EXPECT_EQ(serve->Get("/api/links")["counts"]["captcha"], 1);
  const std::vector<json> tessivo = serve->WaitForEnd({ids[0]}, kCode);
  EXPECT_EQ(tessivo[0]["state"], "done") << tessivo[0].dump();
  EXPECT_EQ(ReadFile(output_ / "notes.txt"), Original("notes.txt"));
}

TEST_F(Serve, AnAnsweredLinkTakesItsSlotBackAtOnce) {
  // Every download stalls halfway, for longer than the test takes.
  StartSim({"--fault", "stall-downloads"});
  auto serve = StartServe({"-j", "1"});
  const std::vector<int64_t> ids =
      serve->Add({"http://tessivo.ru/download/archive.bin",
                  "http://durmelle.com/file/part1.bin",
                  "http://kalvora.com/file/notes.txt"});
  const json waiting = serve->WaitForCaptcha(ids[0]);
  const auto downloading = [](const json &link) {
    return link["state"] == "downloading" && link["received"] > 0;
  };
  serve->WaitFor(ids[1], downloading);
  // The code's link goes on at once, past -j, and no other link starts.
  ASSERT_EQ(serve->Answer(ids[0], waiting["captcha"], kCode)->status, 204);
  serve->WaitFor(ids[0], downloading);
  EXPECT_EQ(serve->Link(ids[1])["state"], "downloading");
  EXPECT_EQ(serve->Link(ids[2])["state"], "queued");
  EXPECT_EQ(serve->Get("/api/links")["counts"]["downloading"], 2);
}

TEST_F(Serve, AWrongCodeBringsANewCaptchaToldAsRejected) {
  auto serve = StartServe();
  const int64_t id = serve->Add({"http://kalvora.com/file/notes.txt"})[0];
  const json first = serve->WaitForCaptcha(id);
  EXPECT_EQ(first["captcha"]["rejected"], false);
  ASSERT_EQ(serve->Answer(id, first["captcha"], "zzz")->status, 204);
  // KalvoraLink answers nothing when the service shows the captcha again.
  const json second = serve->WaitFor(id, [&](const json &link) {
    return link["state"] == "captcha" && !link["captcha"].is_null() &&
           link["captcha"]["id"] != first["captcha"]["id"];
  });
  EXPECT_EQ(second["captcha"]["rejected"], true);
  ASSERT_EQ(serve->Answer(id, second["captcha"], kCode)->status, 204);
  const std::vector<json> ended = serve->WaitForEnd({id}, "");
  EXPECT_EQ(ended[0]["state"], "done") << ended[0].dump();
  EXPECT_EQ(ReadFile(output_ / "notes.txt"), Original("notes.txt"));
  serve.reset();

  // With no retry left the link fails on the code, and the words name no
  // option serve does not take.
  serve = StartServe({"--retries", "0"});
  const int64_t last = serve->Add({"http://kalvora.com/file/archive.bin"})[0];
  ASSERT_EQ(serve->Answer(last, serve->WaitForCaptcha(last)["captcha"], "zzz")
                ->status,
            204);
  const std::vector<json> failed = serve->WaitForEnd({last}, "");
  EXPECT_EQ(failed[0]["state"], "failed");
  EXPECT_EQ(failed[0]["error"],
            "captcha not solved: no answer to the code typed (1 attempts)");
  EXPECT_EQ(serve->err().find("--debug"), std::string::npos) << serve->err();
}

} // namespace
} // namespace e2e
