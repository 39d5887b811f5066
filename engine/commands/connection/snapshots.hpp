// The dashboard and DMI snapshot commands and the DMI message commands of the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/commands/answer.hpp"
#include "engine/commands/connection/parts.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::connection {

// The feed's latest stored snapshot, else one read on demand from the caches (not stored).
runtime::Task<Answer> get_dashboard_snapshot(ConnectionCommandParts engine);
// The feed's latest stored DMI snapshot unchanged, else one derived under the tracker from the
// latest stored or an on-demand dashboard snapshot (not stored).
runtime::Task<Answer> get_dmi_snapshot(ConnectionCommandParts engine);

// true when a message asking for acknowledgement with exactly this id was removed.
runtime::Task<Answer> acknowledge_dmi_message(ConnectionCommandParts engine, std::string id);
// What an app message may carry: the page's own are one line. A longer text is cut, ending
// in "…", and so is a longer id or source. Every DMI snapshot carries the whole queue.
inline constexpr std::size_t kMaxAppMessageTextBytes = 1024;
inline constexpr std::size_t kMaxAppMessageIdBytes = 256;

// Queues the page's own message (replacing one of the same id) and logs it; answers null.
runtime::Task<Answer> record_app_message(ConnectionCommandParts engine, std::string id,
                                         std::string text, std::string message_type,
                                         std::string source,
                                         std::optional<std::uint64_t> timestamp_ms);

}  // namespace engine::commands::connection
