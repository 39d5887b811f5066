/*
 * Runs a lock-guarded pass that lists the game's subscriptions, deletes those with an owned id one
 * by one, and marks the generation as cleaned only after the last delete has succeeded.
 */
#include "tsw_subs/cleanup.hpp"

#include <algorithm>

namespace tsw_subs {

boost::asio::awaitable<common::Result<void, tsw_client::TswError>> cleanup_owned_subscriptions(
    CleanupState& state, const tsw_client::TswClient& client, std::uint64_t g,
    const common::Clock& clock) {
  if (state.cleaned_generation.load() >= g) co_return common::Result<void, tsw_client::TswError>{};
  // Released on every way out, also when the task is aborted mid-run.
  auto guard = co_await state.cleanup_lock.lock();
  // A task that queued for the lock while another ran the pass leaves here; without this second
  // check it would delete a group the first task may have registered since.
  if (state.cleaned_generation.load() >= g) co_return common::Result<void, tsw_client::TswError>{};

  const auto started_ms = static_cast<std::uint64_t>(clock.now_ms());
  std::vector<std::uint32_t> deleted;
  // The status of a failed run still names the ids deleted before the error: with 10 deleted and
  // 20 failing it holds 10.
  auto fail = [&](const tsw_client::TswError& e) {
    state.set_status({started_ms, deleted, e.message()});
    return common::unexpected(e);
  };

  auto ids = co_await client.list_subscription_ids();
  if (!ids) co_return fail(ids.error());
  for (std::uint32_t id : *ids) {
    if (std::find(kOwnedSubscriptionIds.begin(), kOwnedSubscriptionIds.end(), id) ==
        kOwnedSubscriptionIds.end())
      continue;
    auto removed = co_await client.delete_subscription(id);
    if (!removed && removed.error().kind() != tsw_client::TswErrorKind::NoSuchSubscription)
      co_return fail(removed.error());
    deleted.push_back(id);
  }
  state.cleaned_generation.store(g);
  state.set_status({started_ms, std::move(deleted), std::nullopt});
  co_return common::Result<void, tsw_client::TswError>{};
}

}  // namespace tsw_subs
