// The checks of single settings fields, one row per field, shared by the save and the start:
// a save refuses a document at the first row that refuses it, and the start puts the default of
// every field that its settings.json holds and a row refuses in force, with a warning that names
// the field, so that a save of an unrelated field passes. A row's check may first bring its value
// into its normal form (a trimmed host, a capped time-out), which both then keep.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/settings/settings.hpp"
#include "logging/logging.hpp"

namespace engine::settings {

// The least request time-out that a game on this machine can answer in: the game answers on its
// own frame, and a loaded game takes a few frames of 30 to 50 ms.
inline constexpr std::uint64_t kLeastRequestTimeoutMs = 100;

struct FieldCheck {
  // Dotted, as the document nests it: "tsw6.host".
  std::string_view name;
  // The start's warning when settings.json holds a value that the check refuses.
  std::string_view warning;
  // Brings the field of `settings` into its normal form; why it is refused, if it is.
  std::optional<std::string> (*check)(Settings& settings);
  // Puts the field's default into `settings`; the default as a log field named `key`.
  logging::Field (*reset)(Settings& settings, std::string_view key);
};

// Every checked field, in the document's order.
std::span<const FieldCheck> field_checks();

// Every checked field of a document read from settings.json in its normal form, and each one
// that a save would refuse at its default with the row's warning (target "settings", fields
// `field`, `error` and the default under the field's own key). The file is not touched.
void default_refused_fields(Settings& settings);

// The same warning for a member of settings.json that could not be read and stands at its
// default, with the reader's failure as the error.
void warn_unread(const codec::UnreadMember& member);

}  // namespace engine::settings
