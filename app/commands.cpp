#include "app/commands.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "app/args.hpp"
#include "app/crash_report.hpp"
#include "engine/log_store.hpp"
#include "engine/settings/settings.hpp"
#include "engine/utilities.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "profiles/library.hpp"
#include "tsw_client/client.hpp"

namespace app::commands {

namespace {

using EnginePtr = std::shared_ptr<engine::Engine>;

struct Row {
  std::string_view name;
  std::string_view group;  // the engine module that holds the operation
  Operation run;
};

template <class T>
std::string json_of(const T& v) {
  return nlohmann::json(v).dump();
}

std::string uuid_or_null(const std::optional<common::Uuid>& id) {
  return id ? json_of(id->to_string()) : "null";
}

// ---- connection -----------------------------------------------------------------------------

runtime::Task<Outcome> get_engine_status(EnginePtr e, std::shared_ptr<shell::Call>) {
  std::string connection;
  {
    auto guard = co_await e->connection->mutex.lock();
    connection = engine::connection_info_json(e->connection->value);
  }
  std::shared_ptr<tsw_client::TswClient> client;
  {
    auto guard = co_await e->tsw_client->lock.read();
    client = e->tsw_client->value;
  }
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
                          common::SystemClock::instance().now_mono() - e->started_at)
                          .count();
  nlohmann::ordered_json gates{{"explicit_sessions", e->explicit_sessions},
                               {"slim_dashboard_snapshots", e->slim_dashboard_snapshots},
                               {"controller_designer_rules", e->controller_designer_rules}};
  co_return fmt::format(R"({{"connection":{},"rtt_ms":{},"uptime_secs":{},"capability_gates":{}}})",
                        connection, client ? client->average_rtt_ms() : 0u,
                        std::max<std::int64_t>(uptime, 0), gates.dump());
}

// ---- settings -------------------------------------------------------------------------------

runtime::Task<Outcome> get_settings(EnginePtr e, std::shared_ptr<shell::Call>) {
  auto guard = co_await e->settings->lock.read();
  co_return engine::settings::settings_to_json_text(e->settings->value, codec::JsonLayout::Compact);
}

// ---- bindings -------------------------------------------------------------------------------

runtime::Task<Outcome> get_active_profile_id(EnginePtr e, std::shared_ptr<shell::Call>) {
  co_return e->profile_library ? uuid_or_null(e->profile_library->get_active_profile_id()) : "null";
}

runtime::Task<Outcome> get_active_hardware_layout_id(EnginePtr e, std::shared_ptr<shell::Call>) {
  co_return e->profile_library ? uuid_or_null(e->profile_library->get_active_hardware_layout_id())
                               : "null";
}

// ---- diagnostics ----------------------------------------------------------------------------

runtime::Task<Outcome> get_log_tail(EnginePtr e, std::shared_ptr<shell::Call> call) {
  auto lines = args::required<std::uint64_t>(*call, "lines");
  if (!lines) co_return common::unexpected(lines.error());
  co_return engine::log_store::entries_to_json(e->log_store->tail(static_cast<std::size_t>(
      std::min<std::uint64_t>(*lines, engine::log_store::LogStore::kCapacity))));
}

runtime::Task<Outcome> filter_logs(EnginePtr e, std::shared_ptr<shell::Call> call) {
  auto raw = args::required<nlohmann::json>(*call, "filter");
  if (!raw) co_return common::unexpected(raw.error());
  auto filter = engine::log_store::log_filter_from_json(*raw);
  if (!filter)
    co_return common::unexpected(args::invalid_args("filter", call->cmd, filter.error()));
  co_return engine::log_store::entries_to_json(e->log_store->filter(*filter));
}

runtime::Task<Outcome> export_logs(EnginePtr e, std::shared_ptr<shell::Call> call) {
  auto path = args::required<std::string>(*call, "filePath");
  if (!path) co_return common::unexpected(path.error());
  auto done = engine::log_store::export_logs(*e->log_store, std::filesystem::path(*path));
  if (!done) co_return common::unexpected(done.error().text());
  co_return std::string("null");
}

runtime::Task<Outcome> get_control_catalog(EnginePtr, std::shared_ptr<shell::Call>) {
  co_return input_keyboard::action_map::control_catalog_view_text();
}

runtime::Task<Outcome> discard_crash_report(EnginePtr e, std::shared_ptr<shell::Call> call) {
  auto id = args::required<std::string>(*call, "id");
  if (!id) co_return common::unexpected(id.error());
  auto done = engine::commands::diagnostics::discard_crash_file(e->crash_reports_dir, *id);
  if (!done) co_return common::unexpected(done.error().text());
  co_return std::string("null");
}

constexpr Row kRows[] = {
    {"get_engine_status", "engine::commands::connection", &get_engine_status},
    {"get_settings", "engine::commands::settings", &get_settings},
    {"get_active_profile_id", "engine::commands::bindings", &get_active_profile_id},
    {"get_active_hardware_layout_id", "engine::commands::bindings", &get_active_hardware_layout_id},
    {"get_log_tail", "engine::commands::diagnostics", &get_log_tail},
    {"filter_logs", "engine::commands::diagnostics", &filter_logs},
    {"export_logs", "engine::commands::diagnostics", &export_logs},
    {"get_control_catalog", "engine::commands::diagnostics", &get_control_catalog},
    {"discard_crash_report", "engine::commands::diagnostics", &discard_crash_report},
};

constexpr auto kNames = [] {
  std::array<std::string_view, std::size(kRows)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kRows[i].name;
  return names;
}();

const Row* find_row(std::string_view name) {
  for (const auto& row : kRows)
    if (row.name.size() == name.size() && row.name == name) return &row;
  return nullptr;
}

}  // namespace

runtime::Task<void> run_operation(std::shared_ptr<Context> context, Operation operation,
                                  std::shared_ptr<shell::Call> call) {
  try {
    auto engine = context->engine.load();
    if (!engine) {
      call->reply->reject("the engine is not running yet");
      co_return;
    }
    Outcome outcome = co_await operation(std::move(engine), call);
    if (outcome) {
      call->reply->resolve_text(std::move(*outcome));
    } else {
      call->reply->reject(outcome.error());
    }
  } catch (...) {
    // The page's promise must settle even when the operation breaks.
    // The report's first line names only where it broke; the page is given what broke.
    const std::string message = report_caught(std::current_exception());
    const auto line_end = message.find('\n');
    const std::string what =
        line_end == std::string::npos ? message : panic_summary(message.substr(line_end + 1));
    call->reply->reject(fmt::format("command {} failed: {}", call->cmd, what));
  }
}

bool Context::register_engine(std::shared_ptr<engine::Engine> handle) {
  std::shared_ptr<engine::Engine> none;
  return engine.compare_exchange_strong(none, std::move(handle));
}

std::span<const std::string_view> command_names() { return kNames; }

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

bool invoke_handler(const std::shared_ptr<Context>& context, shell::Call& call) {
  const Row* row = find_row(call.cmd);
  if (row == nullptr) return false;
  auto owned = std::make_shared<shell::Call>(std::move(call));
  (void)context->runtime->spawn(run_operation(context, row->run, std::move(owned)));
  return true;
}

}  // namespace app::commands
