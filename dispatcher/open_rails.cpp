/*
 * Picks the control name for an action and runs the coroutine that writes one value under such a
 * name. A write that succeeds becomes an event carrying the same endpoint text and value; a failed
 * one is only logged, so no event follows.
 */
#include "dispatcher/open_rails.hpp"

#include "common/unicode.hpp"
#include "logging/logging.hpp"

namespace dispatcher {

namespace {
constexpr std::string_view kOpenRailsTarget = "dispatcher";
}  // namespace

// The choice is made before trimming: a blank direct_control gives none even when
// canonical_control holds a name.
std::optional<common::SharedText> native_target_name(const mapper::OutputAction& action) {
  const common::SharedText& chosen = action.direct_control      ? *action.direct_control
                                     : action.canonical_control ? *action.canonical_control
                                                                : action.action_id;
  const std::string_view trimmed = common::trim_white_space(chosen);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() == chosen.size()) return chosen;
  return common::SharedText(trimmed);
}

// Parameters are taken by value so that they live in the coroutine frame across the co_await.
runtime::Task<void> open_rails_write_controls(common::SharedText endpoint,
                                              std::shared_ptr<const OpenRailsClient> client,
                                              runtime::broadcast::Sender<DispatcherEvent> events,
                                              double value) {
  auto written = co_await client->write_control(endpoint.str(), value);
  if (!written) {
    LOG_WARN(kOpenRailsTarget, "Open Rails native write failed",
             {{"error", written.error().message()}, {"endpoint", endpoint}});
    co_return;
  }
  // Nobody listening is fine.
  (void)events.send(DispatcherEvent{std::move(endpoint), value});
}

}  // namespace dispatcher
