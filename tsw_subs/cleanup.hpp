// Deletes the subscriptions that the game holds under the program's own ids before a group
// registers, at most once per rebuild generation for all group tasks together.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "tsw_client/client.hpp"
#include "tsw_subs/records.hpp"

namespace tsw_subs {

// The dashboard groups' ids; every other subscription is left alone.
inline constexpr std::array<std::uint32_t, 3> kOwnedSubscriptionIds{10, 20, 30};

// g is the rebuild generation the caller registers for. Returns at once when that generation
// is already cleaned; otherwise waits for the clean-up lock, lists the game's subscriptions
// and deletes the owned ones (a delete answered 404 counts as done). Each run that is not
// skipped replaces the status record; a failed run leaves the generation pending.
boost::asio::awaitable<common::Result<void, tsw_client::TswError>> cleanup_owned_subscriptions(
    CleanupState& state, const tsw_client::TswClient& client, std::uint64_t g,
    const common::Clock& clock);

}  // namespace tsw_subs
