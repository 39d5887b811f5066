/*
 * Runs the stored game sessions: edits them in the store, starts and stops them, and reports
 * windows, processes and rule states. An update or reset is stored first, then reapply_to_running
 * hands the result to the session manager's current session if it is the same one, and last the
 * change is announced, even when reapplying failed. A refused start goes through start_failure,
 * which picks between plain text and a coded answer with fields that the page can word itself.
 * Starting and stopping are left to the session runtime, which gets a session context built from
 * the engine's parts.
 */
#include "engine/commands/game/sessions.hpp"

#include <vector>

#include "codec/codec.hpp"
#include "engine/commands/game/conventions.hpp"
#include "engine/session_runtime/calibrations.hpp"
#include "engine/session_runtime/detection.hpp"
#include "engine/session_runtime/sequences.hpp"
#include "engine/session_runtime/session_context.hpp"
#include "engine/session_status/status.hpp"
#include "game_sessions/json_forms.hpp"
#include "game_sessions/seeding.hpp"
#include "game_sessions/store.hpp"
#include "mapper/input_rule_engine.hpp"

namespace engine::commands::game {

namespace {

Answer store_failure(const game_sessions::Error& error) {
  return failure(game_profile_error_text(error));
}

// The running session, when it is this one, takes the stored session's calibrations and rules.
runtime::Task<Answer> reapply_to_running(GameCommandParts e, const common::Uuid& id,
                                         bool calibrations, bool rules) {
  // A patch that touches neither, such as a new display name, ends here without asking the session
  // manager.
  if (!calibrations && !rules) co_return null_answer();
  // Null stands for nothing to do, and callers treat it as success.
  if (co_await e.session_manager->current_session_id() != id) co_return null_answer();
  // Read back from the store and not passed in, so update and reset share one path and the running
  // session gets exactly what is stored. A session deleted in the meantime counts as nothing to
  // do.
  auto stored = game_sessions::get_session(*e.game_session_library, id);
  if (!stored) co_return null_answer();
  auto ctx = session_runtime::session_context(e);
  if (calibrations) {
    session_runtime::apply_session_device_calibrations(*e.calibrations, stored->session,
                                                       ctx.stamped);
  }
  if (rules) {
    auto applied = co_await session_runtime::apply_session_input_rules(ctx, stored->session);
    // Calibrations applied above stay in force when the rules are refused; the failure undoes
    // neither them nor the stored record.
    if (!applied) co_return failure(applied.error().text());
  }
  co_return null_answer();
}

// A coded failure that names the session it concerns.
Answer session_failure(std::string_view code, const game_sessions::GameSession& session,
                       const nlohmann::ordered_json& fields, const std::string& text) {
  // The session's two fields come first and the caller's follow in their order, as ordered_json
  // keeps insertion order. A caller's field named session_id or session_name would replace the one
  // set here.
  nlohmann::ordered_json named{{"session_id", session.id.to_string()},
                               {"session_name", session.display_name}};
  for (const auto& [key, value] : fields.items()) named[key] = value;
  return coded_failure(code, named, text);
}

// A session that has no game profile yet (the page offers the session's profiles), and a game
// whose link would not open (the page names its address) are named; other failures are text.
Answer start_failure(GameCommandParts& e, const common::Uuid& session_id, bool profile_given,
                     const session_runtime::StartFailure& failed) {
  auto found = game_sessions::get_session(*e.game_session_library, session_id);
  const std::string text = failed.text();
  // Without the stored session there is no name to put in a coded answer, so the bare text has to
  // do.
  if (!found) return failure(text);
  // Checked before the text comparison, since a link refusal is recognised by its own data
  // whatever its wording.
  if (failed.link) return link_refused_answer(found->session, *failed.link, text);
  // The missing-profile case carries no code of its own; it is recognised by building the same
  // message from the stored display name and comparing the texts. Both sides must go on using
  // no_game_profiles_message and the runtime_session error, or the page gets plain text instead of
  // the coded answer. A start that named a profile is never reported this way.
  if (profile_given ||
      text != core::Error::runtime_session(
                  session_runtime::no_game_profiles_message(found->session.display_name))
                  .text()) {
    return failure(text);
  }
  return session_failure("no_game_profiles", found->session, nlohmann::ordered_json::object(),
                         text);
}

}  // namespace

Answer link_refused_answer(const game_sessions::GameSession& session,
                           const session_runtime::LinkRefusal& link, const std::string& text) {
  using Kind = session_runtime::LinkRefusal::Kind;
  nlohmann::ordered_json where{{"host", link.host}, {"port", link.port}};
  // Only GameAnsweredError adds a status, giving session_id, session_name, host, port and status
  // in that order; the other kinds stop at the port. LinkUnavailable leaves the switch for the
  // last return. There is no default case, so a compiler that checks enum switches can point out a
  // kind added later.
  switch (link.kind) {
    case Kind::GameNotAnswering:
      return session_failure("game_not_answering", session, std::move(where), text);
    case Kind::GameAnsweredError:
      where["status"] = link.status;
      return session_failure("game_answered_error", session, std::move(where), text);
    case Kind::LinkUnavailable:
      break;
  }
  return session_failure("game_link_unavailable", session, std::move(where), text);
}

runtime::Task<Answer> list_game_sessions(GameCommandParts e) {
  co_return game_sessions::to_json_text(game_sessions::list_sessions(*e.game_session_library));
}

runtime::Task<Answer> get_game_session(GameCommandParts e, std::string id_text) {
  auto id = parse_uuid(id_text);
  if (!id) co_return failure(std::move(id.error()));
  auto found = game_sessions::get_session(*e.game_session_library, *id);
  if (!found) co_return null_answer();
  co_return game_sessions::to_json_text(*found);
}

runtime::Task<Answer> create_game_session(GameCommandParts e, std::string display_name,
                                          std::string kind_text,
                                          std::optional<game_sessions::WindowMatchRule> rule) {
  auto kind = game_sessions::parse_game_kind(kind_text);
  // An unknown slug is wrapped as the store's invalid-data error, so it reads like the failures of
  // create_session itself.
  if (!kind) co_return store_failure(game_sessions::Error::invalid_data(std::move(kind.error())));
  auto created =
      game_sessions::create_session(*e.game_session_library, display_name, *kind, std::move(rule));
  if (!created) co_return store_failure(created.error());
  co_return announce_stored_change(e, game_sessions::to_json_text(*created));
}

runtime::Task<Answer> update_game_session(GameCommandParts e, std::string id_text,
                                          game_sessions::GameSessionPatch patch) {
  auto id = parse_uuid(id_text);
  if (!id) co_return failure(std::move(id.error()));
  // The patch tells which parts the caller set, and only those are reapplied. With
  // device_calibration alone, calibrations is true and rules false, so the running input rules are
  // not installed again. Virtual inputs and input rules share one flag because a single call
  // applies both.
  const bool calibrations = patch.device_calibration.has_value();
  const bool rules = patch.virtual_inputs.has_value() || patch.input_rules.has_value();
  auto updated = game_sessions::update_session(*e.game_session_library, *id, patch);
  if (!updated) co_return store_failure(updated.error());
  auto applied = co_await reapply_to_running(e, *id, calibrations, rules);
  // The patch is stored already, so the failure goes out with the announcement. On success the
  // null from reapplying is dropped and the updated entry is the answer.
  if (!applied) co_return announce_stored_change(e, std::move(applied));
  co_return announce_stored_change(e, game_sessions::to_json_text(*updated));
}

runtime::Task<Answer> reset_game_session(GameCommandParts e, std::string id_text) {
  auto id = parse_uuid(id_text);
  if (!id) co_return failure(std::move(id.error()));
  if (auto reset = game_sessions::reset_stock_session(*e.game_session_library, *id); !reset) {
    co_return store_failure(reset.error());
  }
  // There is no patch to tell what changed, so both parts are reapplied. The result is passed on
  // as it is: null when it worked or the session is not running, otherwise the failure.
  auto applied = co_await reapply_to_running(e, *id, true, true);
  co_return announce_stored_change(e, std::move(applied));
}

runtime::Task<Answer> delete_game_session(GameCommandParts e, std::string id_text) {
  auto id = parse_uuid(id_text);
  if (!id) co_return failure(std::move(id.error()));
  // A refused deletion returns before the announcement, as the stored list has not changed.
  if (auto deleted = game_sessions::delete_session(*e.game_session_library, *id); !deleted) {
    co_return store_failure(deleted.error());
  }
  co_return announce_stored_change(e, null_answer());
}

runtime::Task<Answer> get_active_game_session(GameCommandParts e) {
  co_return (co_await e.session_manager->status()).to_json_text();
}

// Both ids are parsed before anything starts, so a malformed profile id cannot leave a session
// half started. An absent profile id stays empty and is passed on as such, which is different from
// a malformed one.
runtime::Task<Answer> start_game_session(GameCommandParts e, std::string session_text,
                                         std::optional<std::string> profile_text) {
  auto session_id = parse_uuid(session_text);
  if (!session_id) co_return failure(std::move(session_id.error()));
  std::optional<common::Uuid> profile_id;
  if (profile_text) {
    auto parsed = parse_uuid(*profile_text);
    if (!parsed) co_return failure(std::move(parsed.error()));
    profile_id = *parsed;
  }
  auto started = co_await session_runtime::start_game_session(session_runtime::session_context(e),
                                                              *session_id, profile_id);
  // Whether a profile was named matters to start_failure, which offers the no_game_profiles code
  // only when none was.
  if (!started) co_return start_failure(e, *session_id, profile_id.has_value(), started.error());
  co_return started->to_json_text();
}

// Has no failure branch: whatever the stop sequence returns is written out as the answer.
runtime::Task<Answer> stop_game_session(GameCommandParts e) {
  co_return (co_await session_runtime::stop_game_session_inner(session_runtime::session_context(e)))
      .to_json_text();
}

// The detection takes plain session records, so they are first taken out of the store's summaries.
runtime::Task<Answer> detect_game_windows(GameCommandParts e) {
  std::vector<game_sessions::GameSession> sessions;
  for (auto& summary : game_sessions::list_sessions(*e.game_session_library)) {
    sessions.push_back(std::move(summary.session));
  }
  co_return session_runtime::detect_game_windows_state(sessions).to_json().dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<Answer> list_active_game_processes(GameCommandParts e) {
  // Without a window source the list is empty rather than a failure, so the caller needs no
  // special case.
  if (!e.windows) co_return std::string("[]");
  co_return session_runtime::to_json(session_runtime::list_active_game_processes(*e.windows))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

runtime::Task<Answer> get_input_rule_monitor_state(GameCommandParts e) {
  std::vector<mapper::InputRuleMonitorEntry> entries;
  {
    // The lock covers only the copying of the entries. The JSON is built after the block ends, so
    // the rule engine is not held up while the text is written.
    auto guard = co_await e.input_rules->mutex.lock();
    entries = e.input_rules->value.monitor_entries();
  }
  co_return codec::to_json_text(entries);
}

}  // namespace engine::commands::game
