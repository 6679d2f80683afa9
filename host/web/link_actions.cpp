#include "web/link_actions.h"

#include <array>

namespace {

constexpr uint8_t Bit(LinkState state) {
  return static_cast<uint8_t>(1u << static_cast<unsigned>(state));
}

struct Transition {
  std::string_view name;
  uint8_t from; // Bit of each state that allows it
  LinkState to;
  // A link that no plug-in takes would fail again at once.
  bool needsPlugin;
};

constexpr std::array<Transition, kLinkActions> kTransitions = {{
    {"retry", Bit(LinkState::kDone) | Bit(LinkState::kFailed),
     LinkState::kQueued, true},
    {"pause",
     Bit(LinkState::kQueued) | Bit(LinkState::kResolving) |
         Bit(LinkState::kCaptcha) | Bit(LinkState::kDownloading),
     LinkState::kPaused, false},
    {"resume", Bit(LinkState::kPaused), LinkState::kQueued, false},
}};

} // namespace

std::string_view ActionName(LinkAction action) {
  return kTransitions[static_cast<size_t>(action)].name;
}

std::optional<LinkAction> ActionNamed(std::string_view name) {
  for (size_t i = 0; i < kTransitions.size(); ++i) {
    if (kTransitions[i].name == name)
      return static_cast<LinkAction>(i);
  }
  return std::nullopt;
}

std::optional<LinkState> ActionTarget(LinkAction action, LinkState from,
                                      bool hasPlugin) {
  const Transition &t = kTransitions[static_cast<size_t>(action)];
  if ((t.from & Bit(from)) == 0 || (t.needsPlugin && !hasPlugin))
    return std::nullopt;
  return t.to;
}
