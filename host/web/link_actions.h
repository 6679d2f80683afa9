// What a person can do to a link of serve's queue, and in which states: one
// table, read both to take an action and to tell a page what a link allows.
#ifndef PLGHOST_LINK_ACTIONS_H
#define PLGHOST_LINK_ACTIONS_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "web/queue_store.h"

// In the order that a link's "actions" lists them. Removing is no change of
// state: every link allows it.
enum class LinkAction : uint8_t { kRetry, kPause, kResume };
constexpr int kLinkActions = 3;

std::string_view ActionName(LinkAction action);
// The action of a name; nothing for a name that is none.
std::optional<LinkAction> ActionNamed(std::string_view name);

// The state that action takes a link in state from to; nothing when that
// state (or a link without a plug-in) does not allow it.
std::optional<LinkState> ActionTarget(LinkAction action, LinkState from,
                                      bool hasPlugin);

#endif
