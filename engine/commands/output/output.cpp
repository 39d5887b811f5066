/*
 * Answers the interface's commands on curve presets, virtual accumulators and live weather, mostly
 * as JSON text or a failure. Each shared store has its own lock, and readers copy what they need
 * in a short scope so that encoding and further waits happen after the release. Switching live
 * weather touches several stores in a fixed order: the settings file, the settings in memory, the
 * status, the poller and finally the event to listeners.
 */
#include "engine/commands/output/output.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "codec/codec.hpp"
#include "dispatcher/direct_writer.hpp"
#include "engine/core/events.hpp"
#include "engine/core/live_weather_json.hpp"
#include "engine/core/live_weather_status.hpp"
#include "engine/live_weather/poller.hpp"
#include "engine/session_status/status.hpp"
#include "engine/settings/settings.hpp"
#include "logging/logging.hpp"
#include "mapper/curve.hpp"
#include "mapper/curve_presets.hpp"

namespace engine::commands::output {

namespace {

using core::LiveWeatherState;
using core::LiveWeatherStatus;

// JSON has no notation for NaN or infinity, so these become null.
Answer finite_or_null(float value) {
  if (!std::isfinite(value)) return null_answer();
  codec::JsonTextWriter w;
  w.f32(value);
  return w.take();
}

}  // namespace

runtime::Task<Answer> list_curve_presets(OutputCommandParts e) {
  std::vector<mapper::CurvePreset> presets;
  {
    auto guard = co_await e.curve_presets->lock.read();
    // The list is copied so that the read lock is not held while the presets are encoded.
    presets = e.curve_presets->value.list();
  }
  codec::JsonTextWriter w;
  w.begin_list();
  for (const auto& p : presets) {
    w.begin_map();
    w.key("id");
    w.text(p.id.to_string());
    w.key("name");
    w.text(p.name);
    w.key("created_at");
    w.text(p.created_at);
    w.key("def");
    codec::encode(w, p.def);
    w.key("built_in");
    w.boolean(p.built_in);
    w.end_map();
  }
  w.end_list();
  co_return w.take();
}

runtime::Task<Answer> delete_curve_preset(OutputCommandParts e, common::Uuid id) {
  // The write lock is held until the command returns, so no other holder of the lock sees the
  // store halfway through the deletion.
  auto guard = co_await e.curve_presets->lock.write();
  if (auto deleted = mapper::delete_curve_preset_entry(e.curve_presets->value, id); !deleted) {
    co_return failure(deleted.error().message());
  }
  co_return null_answer();
}

runtime::Task<Answer> preview_curve(OutputCommandParts, profiles::CurveDef def, float x) {
  co_return finite_or_null(mapper::evaluate_curve(def, x));
}

runtime::Task<Answer> get_virtual_accumulator(OutputCommandParts e, std::uint32_t binding_id) {
  std::optional<float> value;
  {
    auto guard = co_await e.virtual_accumulators->mutex.lock();
    value =
        dispatcher::virtual_accumulator_value(e.virtual_accumulators->value.entries, binding_id);
  }
  co_return value ? finite_or_null(*value) : null_answer();
}

runtime::Task<Answer> save_curve_preset(OutputCommandParts e, std::string name,
                                        profiles::CurveDef def) {
  auto guard = co_await e.curve_presets->lock.write();
  auto id = e.curve_presets->value.save_preset(std::move(name), std::move(def));
  if (!id) co_return failure(id.error().message());
  co_return json_string(id->to_string());
}

runtime::Task<Answer> reset_virtual_accumulator(OutputCommandParts e, std::uint32_t binding_id) {
  auto guard = co_await e.virtual_accumulators->mutex.lock();
  auto& entries = e.virtual_accumulators->value.entries;
  // Goes back to the entry's own initial_value, which need not be zero: an entry that began at 0.5
  // and stands at 0.9 returns to 0.5. An unknown id also answers null.
  if (auto it = entries.find(binding_id); it != entries.end())
    it->second.value = it->second.initial_value;
  co_return null_answer();
}

// Works on a copy, so the corrections below shape this answer only and leave the stored status
// alone. The settings decide enabled, whatever the stored status says.
runtime::Task<Answer> get_live_weather_status(OutputCommandParts e) {
  LiveWeatherStatus status;
  {
    auto guard = co_await e.live_weather->lock.read();
    status = e.live_weather->value;
  }
  {
    auto guard = co_await e.settings->lock.read();
    status.enabled = e.settings->value.live_weather.enabled;
  }
  if (!status.enabled) {
    status.state = LiveWeatherState::Disabled;
  } else if (!co_await e.session_manager->is_tsw_session_active()) {
    status.state = LiveWeatherState::Disabled;
    status.message.reset();
  }
  co_return codec::to_json_text(status);
}

runtime::Task<Answer> set_live_weather_enabled(OutputCommandParts e, bool enabled) {
  // Held to the end, so that two calls cannot interleave between copying, saving and storing the
  // settings and then publish them in a different order.
  auto serial = co_await e.settings_updates->lock();
  settings::Settings copy;
  {
    auto guard = co_await e.settings->lock.read();
    copy = e.settings->value;
  }
  copy.live_weather.enabled = enabled;
  // Saved before it is kept, so a failed save leaves the setting as it was.
  if (auto saved = settings::save_settings(copy); !saved) co_return failure(saved.error().text());
  {
    auto guard = co_await e.settings->lock.write();
    // Only this one field is written back, not the whole copy.
    e.settings->value.live_weather.enabled = enabled;
  }
  // Asked before the status lock is taken, so that the lock is not held while waiting for the
  // session manager.
  const bool session = co_await e.session_manager->is_tsw_session_active();
  {
    auto guard = co_await e.live_weather->lock.write();
    LiveWeatherStatus& status = e.live_weather->value;
    status.enabled = enabled;
    // Waiting needs both the setting and a session. Enabled without a session gives Disabled, with
    // the message that it starts with the next session.
    status.state = enabled && session ? LiveWeatherState::Waiting : LiveWeatherState::Disabled;
    if (!enabled) {
      status.message = "Live weather is disabled";
    } else if (session) {
      status.message = "Live weather enabled; waiting for next sample";
    } else {
      status.message = "Live weather will start with the next TSW session";
    }
    status.clear_error();
    // Switching off clears the times and progress of earlier samples; switching on leaves them in
    // place.
    if (!enabled) {
      status.last_applied.reset();
      status.next_retry_at.reset();
      status.transition_started_at.reset();
      status.transition_ends_at.reset();
      status.transition_progress.reset();
    }
  }
  // The session is queried again because it may have started or ended during the waits since the
  // first query. The poller is woken only after the setting and status are in place.
  if (enabled && co_await e.session_manager->is_tsw_session_active()) {
    e.weather_poller_state->refresh.notify_one();
  }
  (void)e.event_tx.send(
      core::events::SettingsChanged{std::make_shared<const settings::Settings>(std::move(copy))});
  LOG_INFO("weather_poller", enabled ? "live weather sync enabled" : "live weather sync disabled",
           {{"enabled", enabled}});
  co_return null_answer();
}

}  // namespace engine::commands::output
