#include "engine/commands/settings/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "dispatcher/dispatcher.hpp"
#include "engine/bridge_tasks/names.hpp"
#include "engine/commands/game/tsw_config.hpp"
#include "engine/session_runtime/backends.hpp"
#include "engine/session_runtime/client_swap.hpp"
#include "engine/session_runtime/task_slots.hpp"
#include "engine/session_status/status.hpp"
#include "engine/settings/checks.hpp"
#include "engine/settings/data_folders.hpp"
#include "logging/logging.hpp"
#include "logging/settings_filter.hpp"
#include "profiles/library.hpp"
#include "tsw_client/watchdog.hpp"
#include "tsw_discovery/service.hpp"

namespace engine::commands::settings {

namespace fs = std::filesystem;
using engine::settings::Settings;

namespace {

constexpr std::uintmax_t kMaxSoundBytes = 10'485'760;
constexpr const char* kTarget = "engine::commands::settings";

Answer error_answer(const core::Error& error) { return failure(error.text()); }

// A port the running companion server could not move to, by kind and port for the page, which
// words it as it words a start that could not bind.
Answer companion_port_refused(const CompanionPortRefusal& refused) {
  return coded_failure("companion_port_refused",
                       {{"error_kind", refused.kind}, {"error_port", refused.port}},
                       core::Error::invalid_settings(refused.text).text());
}

bool connection_changed(const engine::settings::Tsw6Config& a,
                        const engine::settings::Tsw6Config& b) {
  return a.host != b.host || a.port != b.port || a.request_timeout_ms != b.request_timeout_ms ||
         a.auto_reconnect != b.auto_reconnect || a.api_key_path_override != b.api_key_path_override;
}

runtime::Task<Settings> current_settings(const Stores& e) {
  auto guard = co_await e.settings->lock.read();
  co_return e.settings->value;
}

runtime::Task<std::shared_ptr<tsw_client::TswClient>> current_client(const TswLink& e) {
  auto guard = co_await e.tsw_client->lock.read();
  co_return e.tsw_client->value;
}

// Built as at start: a directive that does not parse is skipped and logged, not the reason
// to keep an older filter.
void reload_log_filter(const EngineBasics& e,
                       const engine::settings::LoggingConfig& logging_config) {
  auto filter = logging::filter_from_setting(
      logging_config.level, [](std::string_view note) { LOG_WARN("logging", std::string(note)); });
  e.log_filter->replace(std::move(filter));
  LOG_INFO("logging", "updated tracing filter",
           {{"level", logging_config.level}, {"request_tracing", logging_config.request_tracing}});
}

// What an update has put in place so far.
struct Applied {
  bool companion_port = false;
  bool window = false;
  bool file = false;
  bool in_force = false;
};

// Puts back what a refused update had put in place, the settings in force first. A step that
// cannot be put back is logged; the answer stays the failure that refused the update. A server
// that moved is moved back under the companion's lifecycle lock, taken here unless `companion`
// holds it already, so that no start binds a port between the two.
runtime::Task<void> undo_update(SettingsCommandParts e, Settings old, Applied applied,
                                std::optional<runtime::MutexGuard> companion = std::nullopt) {
  if (applied.companion_port && !companion) companion = co_await e.companion_lifecycle->lock();
  if (applied.in_force) {
    auto guard = co_await e.settings->lock.write();
    e.settings->value = old;
  }
  if (applied.file) {
    if (auto saved = engine::settings::save_settings(old); !saved)
      LOG_ERROR(kTarget, "failed to restore settings.json after a refused update",
                {{"error", saved.error().text()}});
  }
  if (applied.window && e.desktop) {
    if (auto set = e.desktop->set_always_on_top(old.ui.always_on_top); !set)
      LOG_WARN(kTarget, "failed to restore always-on-top after a refused update",
               {{"error", set.error()}});
  }
  if (applied.companion_port) {
    auto moved = co_await e.companion_port_change(old.companion_display.port);
    if (!moved)
      LOG_WARN(kTarget, "failed to move the companion server back after a refused update",
               {{"error", moved.error().text}});
  }
}

}  // namespace

runtime::Task<Answer> get_settings(const Stores& e) {
  auto guard = co_await e.settings->lock.read();
  co_return engine::settings::settings_to_json_text(e.settings->value, codec::JsonLayout::Compact);
}

common::Result<void, core::Error> check_settings(Settings& n, const Settings& current) {
  n.schema_version = engine::settings::kCurrentSchemaVersion;
  n.input.injection_mode = "post_message";
  // The same rows put the defaults of what they refuse in force at start.
  for (const auto& row : engine::settings::field_checks()) {
    if (auto refused = row.check(n))
      return common::unexpected(core::Error::invalid_settings(std::move(*refused)));
  }
  // A change against the settings in force, so not a row: at start the file's sounds are the
  // ones in force, and a save keeps them.
  const auto kept = [&](const engine::settings::CustomSoundConfig& sound) {
    return std::any_of(current.audio.custom_sounds.begin(), current.audio.custom_sounds.end(),
                       [&](const auto& old) {
                         return old.id == sound.id && old.stored_path == sound.stored_path;
                       });
  };
  std::optional<fs::path> sounds;
  for (const auto& sound : n.audio.custom_sounds) {
    if (kept(sound)) continue;
    // The folder as the import writes it into a sound: stored paths are UTF-8 text.
    if (!sounds) {
      const auto folder = engine::settings::sounds_dir();
      if (folder) sounds = fs::path(common::from_utf8_lossy(folder->lexically_normal().string()));
    }
    const fs::path stored = fs::path(sound.stored_path).lexically_normal();
    if (!sounds || stored.parent_path() != *sounds || !stored.has_filename() ||
        stored.filename() == "..")
      return common::unexpected(core::Error::invalid_settings(
          fmt::format("Custom sound {} must be stored in the sounds folder", sound.id)));
  }
  return {};
}

runtime::Task<Answer> update_settings(SettingsCommandParts e, Settings n) {
  return update_settings_with(
      e,
      [n = std::move(n)](const Settings&) -> common::Result<Settings, std::string> { return n; });
}

runtime::Task<Answer> update_settings_with(SettingsCommandParts e, SettingsEdit edit) {
  auto serial = co_await e.settings_updates->lock();
  const Settings old = co_await current_settings(e);
  auto made = edit(old);
  if (!made) co_return failure(std::move(made).error());
  Settings n = std::move(*made);
  if (auto checked = check_settings(n, old); !checked) co_return error_answer(checked.error());
  const bool connection = connection_changed(n.tsw6, old.tsw6);
  const bool companion_port = n.companion_display.port != old.companion_display.port;

  // The steps that can fail run before the settings in force change, each failure undoing the
  // steps before it: a refused save leaves the settings, the file and the live effects as they
  // were. A port that another program holds is the likeliest refusal, and a failed move leaves
  // the server on its old port, so it goes first. From the move until the new port is in force,
  // the companion's starts and stops wait: one that came between would bind the port in force
  // then, the one the server has just left.
  Applied applied;
  std::optional<runtime::MutexGuard> companion;
  if (companion_port) {
    companion = co_await e.companion_lifecycle->lock();
    auto moved = co_await e.companion_port_change(n.companion_display.port);
    if (!moved) co_return companion_port_refused(moved.error());
    applied.companion_port = true;
  }
  if (e.desktop) {
    if (auto set = e.desktop->set_always_on_top(n.ui.always_on_top); !set) {
      co_await undo_update(e, old, applied, std::move(companion));
      co_return error_answer(core::Error::window(set.error()));
    }
    applied.window = true;
  }
  if (auto saved = engine::settings::save_settings(n); !saved) {
    co_await undo_update(e, old, applied, std::move(companion));
    co_return error_answer(saved.error());
  }
  applied.file = true;
  {
    auto guard = co_await e.settings->lock.write();
    e.settings->value = n;
  }
  applied.in_force = true;
  companion.reset();
  // After the settings in force, which the new client's key refresh reads; a client that cannot
  // be built changes nothing of the connection.
  if (connection) {
    auto reconnected = co_await game::apply_tsw6_config(e, n.tsw6);
    if (!reconnected) {
      co_await undo_update(e, old, applied);
      co_return error_answer(reconnected.error());
    }
  }
  e.dispatcher->set_axis_pulse_hold_ms(n.input.axis_pulse_hold_ms);
  // Only a changed logging section replaces the filter: the one in force may have come from
  // the environment at start, and an unrelated save must not undo it.
  if (n.logging != old.logging) reload_log_filter(e, n.logging);
  (void)e.event_tx.send(
      core::events::SettingsChanged{std::make_shared<const Settings>(std::move(n))});
  co_return null_answer();
}

runtime::Task<Answer> import_custom_sound(SettingsCommandParts, std::string file_path) {
  const fs::path source(file_path);
  const std::string name = source.filename().string();
  const auto dot = name.rfind('.');
  if (name.empty() || name == ".." || dot == std::string::npos || dot == 0 ||
      common::find_utf8_fault(name.substr(dot + 1)))
    co_return error_answer(core::Error::invalid_settings("Sound file must have an extension"));
  std::string extension = name.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string media_type;
  if (extension == "mp3")
    media_type = "audio/mpeg";
  else if (extension == "wav")
    media_type = "audio/wav";
  else if (extension == "ogg")
    media_type = "audio/ogg";
  else
    co_return error_answer(
        core::Error::invalid_settings("Sound file must be an MP3, WAV, or OGG file"));

  std::error_code ec;
  const auto status = fs::status(source, ec);
  if (ec) co_return error_answer(core::Error::io(ec));
  if (!fs::is_regular_file(status))
    co_return error_answer(core::Error::invalid_settings("Sound path must point to a file"));
  const auto size = fs::file_size(source, ec);
  if (ec) co_return error_answer(core::Error::io(ec));
  if (size > kMaxSoundBytes)
    co_return error_answer(core::Error::invalid_settings("Sound file must be 10 MB or smaller"));
  const auto folder = engine::settings::sounds_dir();
  if (!folder) co_return error_answer(core::Error::dir_unavailable());
  fs::create_directories(*folder, ec);
  if (ec) co_return error_answer(core::Error::io(ec));

  engine::settings::CustomSoundConfig sound;
  sound.id = "custom." + common::Uuid::new_v4().to_string();
  const fs::path target = *folder / (sound.id + "." + extension);
  fs::copy_file(source, target, fs::copy_options::none, ec);
  if (ec) co_return error_answer(core::Error::io(ec));
  sound.original_filename = common::find_utf8_fault(name) ? "custom-sound" : name;
  const std::string stem = name.substr(0, dot);
  sound.display_name = !common::find_utf8_fault(stem) && !common::trim_white_space(stem).empty()
                           ? stem
                           : sound.original_filename;
  sound.stored_path = common::from_utf8_lossy(target.string());
  sound.media_type = media_type;
  codec::JsonTextWriter writer;
  sound.write(writer);
  co_return writer.str();
}

runtime::Task<Answer> trigger_reconnect(SettingsCommandParts e) {
  auto active = co_await session_status::require_active_tsw_session(*e.session_manager);
  if (!active) co_return error_answer(active.error());
  // Never between a session's start or stop and the tasks it stores, and one swap or reconnect
  // at a time, so that the task started here is the one watchdog task of the session in force.
  auto sequence = co_await e.session_sequence->mutex.lock();
  auto serial = co_await e.reconnects->lock();
  // The session may have stopped while this waited: its tasks must stay stopped.
  active = co_await session_status::require_active_tsw_session(*e.session_manager);
  if (!active) co_return error_answer(active.error());
  co_await session_runtime::empty_task_slot(e.watchdog_task);
  std::shared_ptr<tsw_client::watchdog::Watchdog> watchdog;
  {
    auto guard = co_await e.watchdog->lock.read();
    watchdog = e.watchdog->value;
  }
  if (watchdog) {
    auto handle = tsw_client::watchdog::Watchdog::spawn(
        *e.runtime, watchdog,
        session_runtime::api_key_refresh_hook(
            session_runtime::BackendContext::from(EngineCommandContext(e)), watchdog->client()));
    co_await session_runtime::store_task(e.watchdog_task, std::move(handle));
  }
  co_return null_answer();
}

runtime::Task<Answer> get_current_loco(SettingsCommandParts e) {
  if (!co_await e.session_manager->is_tsw_session_active()) co_return null_answer();
  const auto found = e.discovery->snapshot();
  if (!found) co_return null_answer();
  const auto client = co_await current_client(e);
  if (!client) co_return null_answer();
  // The player drives unless the game says otherwise, in this order.
  auto is_client =
      co_await session_runtime::fetch_current_loco(client, "CurrentDrivableActor.IsClient");
  if (!is_client)
    is_client =
        co_await session_runtime::fetch_current_loco(client, "CurrentDrivableActor/IsClient");
  if (is_client && !*is_client) co_return null_answer();
  if (!is_client) {
    auto unlocked = co_await session_runtime::fetch_current_loco(
        client, "CurrentDrivableActor/UnlockControls.InputValue");
    if (unlocked && *unlocked) co_return null_answer();
    auto controls =
        co_await session_runtime::fetch_current_loco(client, "CurrentDrivableActor.UnlockControls");
    if (controls && *controls) co_return null_answer();
  }
  core::events::LocoChanged loco;
  loco.object_class = found->object_class;
  loco.friendly_name = bridge_tasks::strip_locomotive_variant(found->object_class);
  loco.from_cache = true;
  loco.resolved_controls = bridge_tasks::feature_endpoints(*found);
  loco.extras_available = bridge_tasks::feature_flags(*e.profile_library, *found);
  co_return current_loco_text(loco);
}

std::string current_loco_text(const core::events::LocoChanged& loco) {
  nlohmann::ordered_json out;
  out["object_class"] = loco.object_class;
  out["friendly_name"] = loco.friendly_name;
  out["from_cache"] = loco.from_cache;
  out["resolved_controls"] = loco.resolved_controls;
  out["extras_available"] = loco.extras_available;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<Answer> run_connection_diagnostics(SettingsCommandParts e) {
  const Settings current = co_await current_settings(e);
  nlohmann::ordered_json out;
  const auto path = engine::settings::tsw6_api_key_path();
  bool found = false;
  bool readable = false;
  if (path) {
    out["api_key_path"] = common::from_utf8_lossy(path->string());
    std::error_code ec;
    const auto status = fs::status(*path, ec);
    found = !ec && fs::exists(status);
    // The bounded reader: a regular, small UTF-8 file; the key is dropped at once.
    if (found) readable = tsw_client::read_api_key_file(*path).has_value();
  } else {
    out["api_key_path"] = nullptr;
  }
  out["api_key_found"] = found;
  out["api_key_readable"] = readable;
  out["host"] = current.tsw6.host;
  out["port"] = current.tsw6.port;
  const bool active = co_await e.session_manager->is_tsw_session_active();
  std::optional<tsw_client::GameInfo> info;
  if (active) {
    // The shared client, with its lock released before the request.
    if (const auto client = co_await current_client(e)) {
      auto answer = co_await client->info();
      if (answer) info = std::move(*answer);
    }
  }
  out["api_reachable"] = info.has_value();
  out["game_name"] = info ? nlohmann::ordered_json(info->game_name) : nlohmann::ordered_json();
  out["build_number"] =
      info ? nlohmann::ordered_json(info->game_build_number) : nlohmann::ordered_json();
  out["api_version"] = info ? nlohmann::ordered_json(info->api_version) : nlohmann::ordered_json();
  auto hints = nlohmann::ordered_json::array();
  if (!path)
    hints.push_back(
        "Cannot determine the TSW6 API key path. Ensure you are running on Windows with a valid "
        "user profile.");
  else if (!found)
    hints.push_back(
        "TSW6 API key file not found. Launch Train Sim World 6 at least once, then enable the "
        "HTTP API in Game Settings \u2192 Accessibility \u2192 Communication API.");
  else if (!readable)
    hints.push_back("TSW6 API key file exists but cannot be read. Check file permissions.");
  if (!active)
    hints.push_back("Launch a Train Sim World 6 Game before running API reachability checks.");
  else if (!info)
    hints.push_back(fmt::format(
        "TSW6 API is not reachable at {}:{}. Ensure Train Sim World 6 is running and the HTTP API "
        "is enabled.",
        current.tsw6.host, current.tsw6.port));
  out["setup_hints"] = std::move(hints);
  co_return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace engine::commands::settings
