// The companion display's records: the interface state the desktop hands to companion clients,
// and the server's status with its clients and pending pairings. The engine's events carry them
// as the objects rendered here.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "engine/core/events.hpp"

namespace companion {

struct CompanionAppMessage {
  std::string id;
  std::string text;
  std::string type;
  std::optional<std::uint64_t> timestamp_ms;
};
struct CompanionUiStatePayload {
  std::optional<std::string> selected_planning_target_id;
  std::optional<double> selected_planning_distance_scale_m;
  std::optional<double> selected_speed_dial_range_kph;
  std::optional<std::string> language;
  std::optional<std::string> origin;
  std::vector<CompanionAppMessage> app_messages;
};

const codec::Record<CompanionAppMessage>& codec_describe(const CompanionAppMessage*);
const codec::Record<CompanionUiStatePayload>& codec_describe(const CompanionUiStatePayload*);

struct CompanionClientInfo {
  std::string id;
  std::string remote_addr;
  std::optional<std::string> device_name;
  std::uint64_t connected_at_ms = 0;
  std::uint64_t last_seen_at_ms = 0;
};
struct PendingPairingInfo {
  std::string code;
  std::optional<std::string> device_name;
  std::uint64_t requested_at_ms = 0;
  std::uint64_t last_seen_at_ms = 0;
  // Asked under the id of a trusted device: approving replaces that device's secret.
  bool re_pairing = false;
  std::optional<std::string> trusted_device_name;
};
// Running, or not running with or without a recorded start failure (its text in "error").
enum class CompanionDisplayState : std::uint8_t { Inactive, Active, Error };
std::string_view companion_display_state_name(CompanionDisplayState state);
// What the recorded error is, which the page says in the window's language: a start whose port
// another program holds or the system does not allow, a start that failed otherwise, an accept
// loop that ended.
enum class CompanionErrorKind : std::uint8_t {
  PortInUse,
  PortNotPermitted,
  StartFailed,
  AcceptFailed
};

struct CompanionDisplayStatus {
  CompanionDisplayState state = CompanionDisplayState::Inactive;
  std::optional<std::string> url;
  std::optional<std::string> token_hint;
  std::optional<std::string> bound_addr;
  std::vector<CompanionClientInfo> clients;
  std::vector<PendingPairingInfo> pending_pairings;
  std::optional<std::string> error;
  // Set with `error`: its kind and the port it concerns.
  std::optional<CompanionErrorKind> error_kind;
  std::optional<std::uint16_t> error_port;
};

// The form status_json and status_changed write: every member, an absent one as null, but the
// error's kind and port, which are left out when absent.
const codec::Enum<CompanionDisplayState>& codec_describe(const CompanionDisplayState*);
const codec::Enum<CompanionErrorKind>& codec_describe(const CompanionErrorKind*);
const codec::Record<CompanionClientInfo>& codec_describe(const CompanionClientInfo*);
const codec::Record<PendingPairingInfo>& codec_describe(const PendingPairingInfo*);
const codec::Record<CompanionDisplayStatus>& codec_describe(const CompanionDisplayStatus*);

// The status as companion clients get it: the address with the token and the token hint are
// left out, and so are the pending codes, which only the desktop may see.
CompanionDisplayStatus status_for_companion(CompanionDisplayStatus status);

// The connection record as companion clients get it: a phone reads no file paths, so the key
// file is left out and its error reads the file's mark in the file's place
// (engine::core::for_phone); the kind of a key failure and why the file cannot be read stay.
engine::core::ConnectionInfo connection_for_companion(engine::core::ConnectionInfo info);
// The same for an answer that holds the record as its member "connection".
void connection_member_for_companion(nlohmann::json& answer);

// companion_ui_state_changed with the payload's members in their declared order.
engine::core::events::CompanionUiStateChanged ui_state_changed(
    const CompanionUiStatePayload& payload);

}  // namespace companion
