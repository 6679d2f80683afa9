#include "captcha/typed_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/stop_signal.h"

namespace {

class Pipe {
public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    CloseWriter();
    close(fds_[0]);
  }
  int reader() const { return fds_[0]; }
  void Write(const std::string &text) {
    ASSERT_EQ(write(fds_[1], text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }
  void CloseWriter() {
    if (fds_[1] >= 0)
      close(fds_[1]);
    fds_[1] = -1;
  }

private:
  int fds_[2] = {-1, -1};
};

TEST(ReadTypedLine, TakesOneLineAtATime) {
  struct Case {
    std::string typed;
    std::vector<std::string> lines; // then the end of the input
  };
  const Case cases[] = {
      {"abc\nxyz\n", {"abc", "xyz"}},
      {"k7p\r\n", {"k7p"}},
      {"\n\nlast", {"", "", "last"}},
      {"", {}},
      {std::string(5000, 'a') + "\nnext\n", {std::string(4096, 'a'), "next"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 20));
    Pipe input;
    input.Write(c.typed);
    input.CloseWriter();
    std::string error;
    for (const std::string &line : c.lines)
      EXPECT_EQ(ReadTypedLine(input.reader(), error), line);
    EXPECT_EQ(ReadTypedLine(input.reader(), error), std::nullopt);
    EXPECT_EQ(error, "no code was typed");
  }
}

TEST(ReadTypedLine, AStopEndsTheWaitAndLeavesWhatIsTypedAfter) {
  Pipe input;
  std::atomic<bool> stop{false};
  std::optional<std::string> read = "not read";
  std::string error;
  std::thread prompt([&] {
    const LinkStopScope scope(&stop);
    read = ReadTypedLine(input.reader(), error);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true; // nothing was typed: without the stop this waits for ever
  prompt.join();
  EXPECT_EQ(read, std::nullopt);
  EXPECT_EQ(error, "stopped before a code was typed");

  // A line typed after the stop is not taken as a code.
  input.Write("abc\n");
  {
    const LinkStopScope scope(&stop);
    EXPECT_EQ(ReadTypedLine(input.reader(), error), std::nullopt);
  }
  EXPECT_EQ(ReadTypedLine(input.reader(), error), "abc");
}

} // namespace
