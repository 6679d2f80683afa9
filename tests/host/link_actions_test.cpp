// What each action does to a link in each state of serve's queue: the
// state it goes to, or a refusal.
#include <gtest/gtest.h>

#include <string>

#include "web/link_actions.h"

namespace {

TEST(LinkActions, EveryActionAgainstEveryState) {
  // One character per state, in the order queued, resolving, captcha,
  // downloading, paused, done, failed: '-' refused, else the first letter
  // of the state the link goes to.
  struct Row {
    LinkAction action;
    bool plugin;
    std::string grid;
  };
  const Row rows[] = {
      {LinkAction::kRetry, true, "-----qq"},
      {LinkAction::kRetry, false, "-------"},
      {LinkAction::kPause, true, "pppp---"},
      {LinkAction::kPause, false, "pppp---"},
      {LinkAction::kResume, true, "----q--"},
      {LinkAction::kResume, false, "----q--"},
  };
  for (const Row &row : rows) {
    for (int i = 0; i < kLinkStates; ++i) {
      const auto from = static_cast<LinkState>(i);
      SCOPED_TRACE(std::string(ActionName(row.action)) + " from " +
                   std::string(StateName(from)) +
                   (row.plugin ? "" : " without a plug-in"));
      const std::optional<LinkState> to =
          ActionTarget(row.action, from, row.plugin);
      if (row.grid[i] == '-') {
        EXPECT_EQ(to, std::nullopt);
      } else {
        ASSERT_TRUE(to);
        EXPECT_EQ(StateName(*to)[0], row.grid[i]);
      }
    }
  }
}

TEST(LinkActions, NamesAreTheRoutesWords) {
  const std::pair<const char *, std::optional<LinkAction>> cases[] = {
      {"retry", LinkAction::kRetry},   {"pause", LinkAction::kPause},
      {"resume", LinkAction::kResume}, {"remove", std::nullopt},
      {"Pause", std::nullopt},         {"", std::nullopt},
  };
  for (const auto &[name, action] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ActionNamed(name), action);
    if (action) {
      EXPECT_EQ(ActionName(*action), name);
    }
  }
}

} // namespace
