// The captchas of plghost's links: codes rejected and asked again, the
// captcha command and what it may leave behind or inherit, and the OCR
// reading every style of captcha, alone or before a person is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "plghost_fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

TEST_F(Plghost, RejectedCodeGetsANewCaptcha) {
  const struct {
    std::string link, wrong;
  } cases[] = {
      {"http://tessivo.ru/download/notes.txt", "0000"}, // wrong digits
      {"http://kalvora.com/file/notes.txt", "abcd"},    // too long to be one
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove(scratch_ / "answer.sh.calls");
    const ProcessResult r =
        Run({"resolve", "--captcha-cmd", Answerer({c.wrong, kCode}), c.link});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(AnswererCalls().size(), 2u);
    EXPECT_NE(r.err.find("the code was rejected; new captcha (attempt 2 of 4)"),
              std::string::npos)
        << r.err;

    fs::remove(scratch_ / "answer.sh.calls");
    const ProcessResult out = Run({"resolve", "--retries", "1", "--captcha-cmd",
                                   Answerer({c.wrong}), c.link});
    EXPECT_EQ(out.exitCode, 7) << out.err;
    EXPECT_EQ(AnswererCalls().size(), 2u);
  }
}

TEST_F(Plghost, NoWayToSolveTheCaptcha) {
  // Asking, with no terminal and no command: nothing to show the captcha
  // with.
  const ProcessResult r = Run(
      {"resolve", "--captcha", "ask", "http://tessivo.ru/download/notes.txt"});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_NE(r.err.find("captcha not solved: no terminal"), std::string::npos)
      << r.err;
}

TEST_F(Plghost, CaptchaCommandEndsWithAllItStarted) {
  // Each leaves a background child behind, holding its output open.
  const std::string bg = scratch_ / "bg.pid";
  const std::string late = scratch_ / "late";
  const std::string leave =
      "(sleep 20; touch '" + late + "') & echo $! > '" + bg + "'; ";
  const struct {
    std::string body;
    std::vector<std::string> options;
    int exitCode;
    std::string message;
  } cases[] = {
      {leave + "sleep 600",
       {"--captcha-timeout", "1"},
       7,
       "captcha not solved: the captcha command did not answer within 1 s"},
      {leave + "echo " + kCode, {}, 0, ""},
      {leave + "echo " + kCode + "; exit 1",
       {},
       7,
       "captcha not solved: the captcha command failed (exit status 1)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    fs::remove(bg);
    std::vector<std::string> args = {"resolve", "--captcha-cmd",
                                     CaptchaScript(c.body)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("http://tessivo.ru/download/notes.txt");
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(r.out, "http://dl.tessivo.ru/get/notes.txt/notes.txt\n");
    } else {
      EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
    }
    const std::string pid = ReadFile(bg);
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(ProcessEnds(std::stoi(pid))) << pid;
    EXPECT_FALSE(FileIsThere(late));
  }
}

TEST_F(Plghost, CtrlCWhileCaptchaCommandsRunEndsThemAndTheLinksAreStopped) {
  // Each command says its process id, then waits for longer than the run's
  // grace after a stop.
  const std::string calls = scratch_ / "calls";
  BackgroundProcess plghost(
      {PLGHOST_PATH, "resolve", "--connect-to", ConnectTo(), "-j", "2",
       "--captcha-cmd",
       CaptchaScript("echo $$ >> '" + calls + "'; exec sleep 30"),
       "http://tessivo.ru/download/notes.txt",
       "http://kalvora.com/file/notes.txt"},
      scratch_ / "out.txt", scratch_ / "err.txt");
  std::vector<std::string> pids;
  for (int i = 0; i < 400 && pids.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pids.clear();
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);)
      pids.push_back(line);
  }
  ASSERT_EQ(pids.size(), 2u);
  plghost.Signal(SIGINT);
  EXPECT_EQ(plghost.Wait(), 130);
  // Neither link failed: both were stopped, and the run said so itself.
  EXPECT_EQ(ReadFile(scratch_ / "err.txt"),
            "plghost: 2 links: 0 resolved, 0 gone, 0 busy, 0 failed, 2 "
            "stopped\n"
            "plghost: stopped by SIGINT; what arrived is kept in the .part "
            "files for a later run\n");
  EXPECT_EQ(ReadFile(scratch_ / "out.txt"), "");
  for (const std::string &pid : pids)
    EXPECT_TRUE(ProcessEnds(std::stoi(pid))) << pid;
}

TEST_F(Plghost, CaptchaCommandsInheritOnlyTheStandardDescriptors) {
  // Two commands at once, each waiting (a while at most) for the other, so
  // that each starts while plghost has the other's pipe open. Each lists
  // its shell's descriptors from a subshell: the shell keeps a copy of a
  // descriptor it redirects for a command.
  const std::string dir = scratch_.path();
  const std::string command =
      "touch '" + dir +
      "'\"$1.here\"; i=0; "
      "while [ $(ls '" +
      dir +
      "' | grep -c 'here$') -lt 2 ] && "
      "[ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done; "
      "(ls /proc/$$/fd) > '" +
      dir +
      "'\"$1.fds\"; "
      "[ $i -lt 100 ] || exit 1; echo " +
      kCode + "; :";
  const ProcessResult r = Run({"resolve", "-j", "2", "--captcha-cmd", command,
                               "http://tessivo.ru/download/notes.txt",
                               "http://kalvora.com/file/notes.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const std::string plugin : {"TessivoLink", "KalvoraLink"})
    EXPECT_EQ(ReadFile(scratch_ / (plugin + ".fds")), "0\n1\n2\n") << plugin;
}

TEST_F(Plghost, OcrResolvesLinksAlone) {
  // Codes the OCR reads on nearly every drawing; the retries cover the rest.
  const std::string answerer = Answerer({"0000"});
  const struct {
    std::string code, link;
    std::vector<std::string> captchaArgs;
  } cases[] = {
      {"4711",
       "http://tessivo.ru/download/notes.txt",
       {"--captcha", "ocr", "--captcha-cmd", answerer}},
      {"hat",
       "http://kalvora.com/file/notes.txt",
       {"--captcha", "ocr", "--captcha-cmd", answerer}},
      // Without a terminal and without a command the OCR is the default.
      {"1357", "http://tessivo.ru/download/notes.txt", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    StartSim({}, c.code);
    std::vector<std::string> args = {"resolve", "-v"};
    args.insert(args.end(), c.captchaArgs.begin(), c.captchaArgs.end());
    args.push_back(c.link);
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("OCR read the code " + c.code), std::string::npos)
        << r.err;
    // The OCR mode never asks anyone.
    EXPECT_TRUE(AnswererCalls().empty());
  }
}

TEST_F(Plghost, OcrReadsEveryCaptchaStyle) {
  const struct {
    std::string style, code, link;
    std::vector<std::string> engine;
    std::string reader; // in the -v line of the first captcha
  } cases[] = {
      {"ttf", "8146", "http://tessivo.ru/download/notes.txt", {}, "the model"},
      {"wavy", "kxp", "http://kalvora.com/file/notes.txt", {}, "the model"},
      {"heldout",
       "2793",
       "http://tessivo.ru/download/notes.txt",
       {},
       "the model"},
      {"mixed",
       "m5t",
       "http://kalvora.com/file/notes.txt",
       {"--ocr-engine", "cnn"},
       "the model"},
      {"bitmap",
       "4711",
       "http://tessivo.ru/download/notes.txt",
       {"--ocr-engine", "tesseract"},
       "Tesseract"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.style);
    StartSim({"--captcha-style", c.style}, c.code);
    std::vector<std::string> args = {"resolve", "-v", "--captcha", "ocr"};
    args.insert(args.end(), c.engine.begin(), c.engine.end());
    args.push_back(c.link);
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("] OCR: " + c.reader), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("OCR read the code " + c.code), std::string::npos)
        << r.err;
  }
}

TEST_F(Plghost, ModelThatCannotBeLoadedLeavesTheCaptchasToTesseract) {
  const std::string broken = scratch_ / "broken.onnx";
  WriteFile(broken, "not a model\n");
  const std::string none = scratch_ / "none.onnx";
  for (const std::string &model : {broken, none}) {
    SCOPED_TRACE(model);
    StartSim({}, "4711");
    const ProcessResult r =
        Run({"resolve", "-v", "--captcha", "ocr", "--ocr-model", model,
             "http://tessivo.ru/download/notes.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Said once, before any link; then Tesseract reads.
    const std::size_t said = r.err.find("plghost: the captcha model " + model);
    EXPECT_NE(said, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("plghost: the captcha model", said + 1),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; reading captchas with Tesseract\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("] OCR: Tesseract"), std::string::npos) << r.err;
  }
}

TEST_F(Plghost, AutoAsksWhenTheOcrCodeIsRejected) {
  // Codes outside the characters the OCR looks for: what it reads is turned
  // down (Tessivo says so; Kalvora shows its captcha again), or it reads
  // nothing; either way the person is asked, once.
  const struct {
    std::string code, link;
  } cases[] = {
      {"ABCD", "http://tessivo.ru/download/notes.txt"},
      {"ggg", "http://kalvora.com/file/notes.txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    StartSim({}, c.code);
    fs::remove(scratch_ / "answer.sh.calls");
    const ProcessResult r = Run({"resolve", "-v", "--json", "--captcha", "auto",
                                 "--captcha-cmd", Answerer({c.code}), c.link});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("] OCR"), std::string::npos) << r.err;
    EXPECT_EQ(AnswererCalls().size(), 1u);
    EXPECT_NE(r.out.find("\"status\":\"resolved\""), std::string::npos)
        << r.out;
  }
}

} // namespace
