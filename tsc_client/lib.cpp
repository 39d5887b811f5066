/*
 * Loads the plug-in library, keeps the connection's state and offers the library's calls as
 * operations that return a Result. connect settles on a path, and load opens it, resolves the
 * entry points, announces the connection and reads the controllers before a TscClient exists. The
 * client's operations then reach the shared State through with_state. When the last handle goes,
 * State's destructor withdraws the announcements, unless a fault has poisoned the state.
 */
#include "tsc_client/lib.hpp"

#include <array>
#include <cmath>
#include <exception>

#include "common/unicode.hpp"
#include "logging/logging.hpp"
#include "tsc_client/search.hpp"
#include "tsc_client/state.hpp"

namespace tsc_client {

namespace {

constexpr std::string_view kTarget = "tsc_client";

// A null pointer from the library becomes empty text; anything else becomes a string of the
// client's own.
std::string library_text(const char* text) { return text ? common::from_utf8_lossy(text) : ""; }

// Fn is deduced from the Exports member passed as out, so that member's declared type fixes the
// signature the address is called with. On failure out is left unchanged.
template <class Fn>
common::Result<void, TscError> resolve(const platform::DynamicLibrary& library, const char* name,
                                       Fn& out) {
  auto address = library.symbol(name);
  if (!address) {
    return common::unexpected(
        TscError{TscErrorKind::MissingExport, name, std::move(address).error().message});
  }
  out = reinterpret_cast<Fn>(*address);
  return {};
}

// Rethrows to learn the type, so the pointer must not be null; the callers pass
// std::current_exception() from inside a handler.
std::string exception_text(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

common::Result<TscClient, TscError> load(const std::filesystem::path& path) {
  const std::string shown = common::from_utf8_lossy(path.string());
  // A relative path would be looked for in the working folder or the loader's own folders.
  if (!path.is_absolute()) {
    return common::unexpected(TscError{TscErrorKind::Load, shown, "not an absolute path"});
  }
  auto library = platform::DynamicLibrary::open(path);
  if (!library) {
    return common::unexpected(TscError{TscErrorKind::Load, shown, library.error().message});
  }
  Exports e;
  // The braced list resolves every name, in order, before the loop looks at a result; the error
  // returned is that of the first missing export in this order.
  for (auto step : {resolve(*library, "SetRailSimConnected", e.set_rail_sim_connected),
                    resolve(*library, "SetRailDriverConnected", e.set_rail_driver_connected),
                    resolve(*library, "GetRailSimLocoChanged", e.get_rail_sim_loco_changed),
                    resolve(*library, "GetLocoName", e.get_loco_name),
                    resolve(*library, "GetControllerList", e.get_controller_list),
                    resolve(*library, "GetControllerValue", e.get_controller_value),
                    resolve(*library, "SetControllerValue", e.set_controller_value)}) {
    if (!step) return common::unexpected(std::move(step).error());
  }
  // The returns above need no disconnection calls, as nothing has been announced yet. From here on
  // the State owns the library that the pointers in e lead into.
  auto state = std::make_shared<TscClient::State>(std::move(*library), e);
  try {
    // No lock is taken for these calls: no other handle shares the state yet.
    e.set_rail_sim_connected(1);
    e.set_rail_driver_connected(1);
    state->refresh_controllers();
  } catch (...) {
    const std::string what = exception_text(std::current_exception());
    report_fault("connect", what);
    // The library's state is unknown: no disconnection calls, just the unload.
    state->poisoned = true;
    return common::unexpected(
        TscError{TscErrorKind::Load, shown, "its start-up calls failed: " + what});
  }
  // Counted here because the state is moved into the client below.
  const auto count = static_cast<std::uint64_t>(state->controllers.size());
  LOG_INFO(kTarget, "TSC RailDriver controls", {{"reason", "connected"}, {"control_count", count}});
  LOG_INFO(kTarget, "TSC RailDriver DLL connected", {{"control_count", count}});
  return TscClient(std::move(state));
}

}  // namespace

// For ControlNotFound the subject is the whole text from not_found_message, including the names
// that were available.
std::string TscError::message() const {
  switch (kind) {
    case TscErrorKind::NotFound:
      return "raildriver.dll not found";
    case TscErrorKind::Load:
      return "failed to load raildriver.dll at " + subject + ": " + cause;
    case TscErrorKind::MissingExport:
      return "missing raildriver.dll export " + subject + ": " + cause;
    case TscErrorKind::ControlNotFound:
      return "TSC control not found: " + subject;
    case TscErrorKind::LockPoisoned:
      return "TSC client lock poisoned";
    case TscErrorKind::Timeout:
      return "TSC plug-in call did not return within " + std::to_string(kCallDeadline.count()) +
             " ms";
    case TscErrorKind::InvalidRange:
      return "TSC control range is not finite: " + subject;
  }
  // Reached only by a value outside the enumeration; each named kind returns above.
  return {};
}

// Runs when the last handle is gone. A poisoned state makes no further library calls; otherwise
// the two announcements are withdrawn in the reverse of load's order. An exception must not leave
// a destructor, as that would end the program, so it is only logged.
TscClient::State::~State() {
  std::lock_guard lock(mutex);
  if (poisoned) return;
  try {
    exports.set_rail_driver_connected(0);
    exports.set_rail_sim_connected(0);
  } catch (...) {
    report_fault("disconnect", exception_text(std::current_exception()));
  }
}

// The steady clock does not jump when the system time is set. Its starting point is arbitrary, so
// only differences between two results mean anything.
std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The exchange lets one caller see false, so a stall that many operations run into is logged once
// until the flag is cleared.
void report_stall(TscClient::State& state, std::string_view operation) {
  if (state.stall_logged.exchange(true, std::memory_order_relaxed)) return;
  LOG_WARN(kTarget, "TSC plug-in call did not return in time; refusing operations until it does",
           {{"operation", std::string(operation)},
            {"deadline_ms", static_cast<std::uint64_t>(kCallDeadline.count())}});
}

void report_fault(std::string_view operation, std::string_view what) {
  LOG_ERROR(kTarget, "TSC plug-in call failed; the link is no longer used",
            {{"operation", std::string(operation)}, {"error", std::string(what)}});
}

// Works on a local list, so a library call that throws half-way leaves the old list and index in
// place. The index holds positions in the list, so the two must be replaced together. Apart from
// load, callers run it inside with_state.
void TscClient::State::refresh_controllers() {
  std::vector<TscController> list =
      parse_controller_list(library_text(exports.get_controller_list()));
  for (TscController& c : list) {
    // The second argument selects what is read: 0 the current value, 1 the minimum, 2 the maximum.
    c.current = exports.get_controller_value(c.index, 0);
    c.min = exports.get_controller_value(c.index, 1);
    c.max = exports.get_controller_value(c.index, 2);
  }
  // Must come before the move, which empties the local list.
  name_index = build_name_index(list);
  controllers = std::move(list);
}

// "Throttle:: ::Brake" gives Throttle with index 0 and Brake with index 1: the blank entry takes
// no number. The range 0 to 1 is a placeholder until refresh_controllers reads the real one.
std::vector<TscController> parse_controller_list(std::string_view text) {
  std::vector<TscController> out;
  while (true) {
    const std::size_t end = text.find("::");
    // For the last name end is npos, and substr then takes the rest of the text.
    const std::string_view name = common::trim_white_space(text.substr(0, end));
    if (!name.empty()) {
      out.push_back(TscController{static_cast<std::int32_t>(out.size()), std::string(name), 0.0f,
                                  1.0f, std::nullopt});
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
  return out;
}

NameIndex build_name_index(const std::vector<TscController>& controllers) {
  NameIndex index;
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    // Assignment overwrites, so of two names with the same normalized form the later position
    // stays.
    index[common::normalize_key(controllers[i].name)] = i;
  }
  return index;
}

// A path given here bypasses both the override and the search.
common::Result<TscClient, TscError> connect(std::optional<std::filesystem::path> path) {
  if (path) return load(*path);
  auto chosen = choose_library(read_search_environment(), is_regular_file, read_utf8_file);
  if (!chosen) return common::unexpected(TscError{TscErrorKind::NotFound});
  return load(*chosen);
}

common::Result<bool, TscError> TscClient::loco_changed() const {
  return with_state<bool>(*state_, "loco_changed", [](State& s) {
    s.exports.set_rail_driver_connected(1);
    return s.exports.get_rail_sim_loco_changed() != 0;
  });
}

common::Result<std::string, TscError> TscClient::loco_name() const {
  // The text is turned into a string inside the operation, before another library call can change
  // the buffer behind the pointer.
  return with_state<std::string>(*state_, "loco_name",
                                 [](State& s) { return library_text(s.exports.get_loco_name()); });
}

common::Result<std::vector<TscController>, TscError> TscClient::controller_list() const {
  return with_state<std::vector<TscController>>(*state_, "controller_list", [](State& s) {
    s.refresh_controllers();
    return s.controllers;
  });
}

common::Result<TscTelemetry, TscError> TscClient::read_telemetry() const {
  return with_state<TscTelemetry>(*state_, "read_telemetry", [](State& s) {
    s.exports.set_rail_driver_connected(1);
    std::array<float, 9> v{};
    // The slot is the id minus 400, so the tunnel flag, id 403, is v[3]. The order of v has to
    // match the field order of TscTelemetry.
    for (std::int32_t i = 0; i < 9; ++i) v[i] = s.exports.get_controller_value(400 + i, 0);
    // A NaN compares false: no tunnel.
    return TscTelemetry{v[0], v[1], v[2], v[3] > 0.5f, v[4], v[5], v[6], v[7], v[8]};
  });
}

void TscClient::poison_for_test() const {
  // The flag is set under the same lock that the destructor holds when it reads it.
  std::lock_guard lock(state_->mutex);
  state_->poisoned = true;
}

}  // namespace tsc_client
