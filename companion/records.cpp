/*
 * Ties the companion records to their JSON forms and prepares what a phone may be sent. Each codec
 * table pairs JSON names with struct members or enum values, so the codec can handle a record
 * without code of its own for it. The functions for companion clients work on records or on an
 * answer already in JSON, and both connection forms pass the error text through one helper, so the
 * two cannot drift apart in wording. The interface state also has a hand-written rendering for the
 * engine's event, separate from its table.
 */
#include "companion/records.hpp"

#include "engine/core/object_text.hpp"
#include "engine/core/phone_text.hpp"

namespace companion {

using engine::core::JsonText;
using engine::core::ObjectText;

// The pointer has no name and is never read: its type alone selects the overload. The table is a
// function-local static, built on the first call and shared by later ones, so the returned
// reference stays valid while the program runs. The other overloads here work the same way.
const codec::Record<CompanionAppMessage>& codec_describe(const CompanionAppMessage*) {
  using T = CompanionAppMessage;
  static const auto r = codec::Record<T>("CompanionAppMessagePayload")
                            .field("id", &T::id, codec::required)
                            .field("text", &T::text, codec::required)
                            .field("type", &T::type, codec::required)
                            .field("timestamp_ms", &T::timestamp_ms, codec::optional);
  return r;
}

const codec::Record<CompanionUiStatePayload>& codec_describe(const CompanionUiStatePayload*) {
  using T = CompanionUiStatePayload;
  // A member added here must also be added to ui_state_changed, which lists the names again and
  // does not consult this table.
  static const auto r =
      codec::Record<T>("CompanionUiStatePayload")
          .field("selected_planning_target_id", &T::selected_planning_target_id, codec::optional)
          .field("selected_planning_distance_scale_m", &T::selected_planning_distance_scale_m,
                 codec::optional)
          .field("selected_speed_dial_range_kph", &T::selected_speed_dial_range_kph,
                 codec::optional)
          .field("language", &T::language, codec::optional)
          .field("origin", &T::origin, codec::optional)
          .field("app_messages", &T::app_messages, codec::required);
  return r;
}

const codec::Enum<CompanionDisplayState>& codec_describe(const CompanionDisplayState*) {
  // These three names are repeated in companion_display_state_name; change both together, or the
  // same state gets two spellings.
  static const codec::Enum<CompanionDisplayState> e("CompanionDisplayState",
                                                    {{"inactive", CompanionDisplayState::Inactive},
                                                     {"active", CompanionDisplayState::Active},
                                                     {"error", CompanionDisplayState::Error}});
  return e;
}

const codec::Enum<CompanionErrorKind>& codec_describe(const CompanionErrorKind*) {
  static const codec::Enum<CompanionErrorKind> e(
      "CompanionErrorKind", {{"port_in_use", CompanionErrorKind::PortInUse},
                             {"port_not_permitted", CompanionErrorKind::PortNotPermitted},
                             {"start_failed", CompanionErrorKind::StartFailed},
                             {"accept_failed", CompanionErrorKind::AcceptFailed}});
  return e;
}

const codec::Record<CompanionClientInfo>& codec_describe(const CompanionClientInfo*) {
  using T = CompanionClientInfo;
  static const auto r = codec::Record<T>("CompanionClientInfo")
                            .field("id", &T::id)
                            .field("remote_addr", &T::remote_addr)
                            .field("device_name", &T::device_name)
                            .field("connected_at_ms", &T::connected_at_ms)
                            .field("last_seen_at_ms", &T::last_seen_at_ms);
  return r;
}

const codec::Record<PendingPairingInfo>& codec_describe(const PendingPairingInfo*) {
  using T = PendingPairingInfo;
  static const auto r = codec::Record<T>("PendingPairingInfo")
                            .field("code", &T::code)
                            .field("device_name", &T::device_name)
                            .field("requested_at_ms", &T::requested_at_ms)
                            .field("last_seen_at_ms", &T::last_seen_at_ms)
                            .field("re_pairing", &T::re_pairing)
                            .field("trusted_device_name", &T::trusted_device_name);
  return r;
}

const codec::Record<CompanionDisplayStatus>& codec_describe(const CompanionDisplayStatus*) {
  using T = CompanionDisplayStatus;
  static const auto r = codec::Record<T>("CompanionDisplayStatus")
                            .field("state", &T::state)
                            .field("url", &T::url)
                            .field("token_hint", &T::token_hint)
                            .field("bound_addr", &T::bound_addr)
                            .field("clients", &T::clients)
                            .field("pending_pairings", &T::pending_pairings)
                            .field("error", &T::error)
                            .field("error_kind", &T::error_kind, codec::optional)
                            .field("error_port", &T::error_port, codec::optional);
  return r;
}

std::string_view companion_display_state_name(CompanionDisplayState state) {
  switch (state) {
    case CompanionDisplayState::Inactive:
      return "inactive";
    case CompanionDisplayState::Active:
      return "active";
    case CompanionDisplayState::Error:
      return "error";
  }
  // Reached only by a value outside the enumerators, such as one cast from 7. The views returned
  // here point to string literals, so they never dangle.
  return "inactive";
}

// Works on its own copy, so the caller's full status keeps its address and codes. The pending list
// becomes empty, not absent, and bound_addr, the clients and the error members pass through
// unchanged.
CompanionDisplayStatus status_for_companion(CompanionDisplayStatus s) {
  s.url.reset();
  s.token_hint.reset();
  s.pending_pairings.clear();
  return s;
}

namespace {

// The error of a record that names its key file, which the record's own key_file may name
// while another file is in force.
std::string error_for_phone(std::string error, const std::optional<std::string>& key_file) {
  // With no path to look for, the text gets only the general rewriting of for_phone.
  if (!key_file) return engine::core::for_phone(std::move(error));
  const engine::core::PathMark file[] = {{*key_file, engine::core::kKeyFileMark}};
  return engine::core::for_phone(std::move(error), file);
}

}  // namespace

engine::core::ConnectionInfo connection_for_companion(engine::core::ConnectionInfo info) {
  // The error goes first because its rewriting needs the path. If key_file were reset before this,
  // the helper would take its branch without a file and the path would not be matched to its mark.
  if (info.error) info.error = error_for_phone(std::move(*info.error), info.key_file);
  info.key_file.reset();
  return info;
}

// Edits the answer in place. An answer that is no object, or whose "connection" is missing or no
// object, is left as it is; the check also matters for the erase below, which throws on a JSON
// value such as null.
void connection_member_for_companion(nlohmann::json& answer) {
  if (!answer.is_object()) return;
  auto at = answer.find("connection");
  if (at == answer.end() || !at->is_object()) return;
  std::optional<std::string> file;
  // A null or otherwise non-text key_file leaves `file` empty, where get<std::string> would throw.
  // The path is copied out, so it outlasts the member erased at the end.
  if (auto named = at->find("key_file"); named != at->end() && named->is_string())
    file = named->get<std::string>();
  if (auto error = at->find("error"); error != at->end() && error->is_string())
    *error = error_for_phone(error->get<std::string>(), file);
  // Removes the member itself instead of setting it to null; erasing a name that is not there does
  // nothing.
  at->erase("key_file");
}

// The chain of calls fixes the order of the members in the text, so keep it in step with the
// struct.
engine::core::events::CompanionUiStateChanged ui_state_changed(const CompanionUiStatePayload& p) {
  return {JsonText{
      ObjectText()
          .member("selected_planning_target_id", p.selected_planning_target_id)
          .member("selected_planning_distance_scale_m", p.selected_planning_distance_scale_m)
          .member("selected_speed_dial_range_kph", p.selected_speed_dial_range_kph)
          .member("language", p.language)
          .member("origin", p.origin)
          .list("app_messages", p.app_messages,
                [](const CompanionAppMessage& m) {
                  // Runs once per message and returns that message's finished object as one
                  // element of the list; with no messages it is not called.
                  return ObjectText()
                      .member("id", m.id)
                      .member("text", m.text)
                      .member("type", m.type)
                      .member("timestamp_ms", m.timestamp_ms)
                      .finish();
                })
          .finish()}};
}

}  // namespace companion
