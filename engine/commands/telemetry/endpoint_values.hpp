// Endpoint values from the subscriptions' value cache, the identity of the player's train, and
// the export folder shown in the file manager.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "engine/commands/answer.hpp"
#include "runtime/runtime.hpp"

namespace tsw_subs {
class SubscriptionManager;
}
namespace tsw_discovery::service {
class DiscoveryService;
}

namespace engine::commands::telemetry {

// The path, and its other spelling when it begins "CurrentDrivableActor.Function." or
// "CurrentDrivableActor/Function.", the "." form first.
std::vector<std::string> endpoint_path_variants(std::string_view path);

// The cached value of the first form with an exact key; else the entries under the first form
// followed by ".": one alone, several as an object by remainder; else nothing.
std::optional<nlohmann::json> cached_endpoint_value(
    const tsw_subs::SubscriptionManager& subscriptions, std::string_view primary,
    std::string_view secondary);

struct LocoIdentity {
  std::optional<std::string> object_class;
  std::optional<std::string> friendly_name;
};
LocoIdentity current_loco_identity(const tsw_discovery::service::DiscoveryService& discovery);

// Shows a folder in the file manager; the start failure's text.
using FolderOpener = std::function<common::Result<void, std::string>(const std::string& folder)>;

// `open_export_folder`: the file's folder when it exists, else the path itself when it exists,
// else "Export path does not exist".
runtime::Task<Answer> open_export_folder(std::string file_path);
Answer open_export_folder_with(const std::string& file_path, const FolderOpener& open);

}  // namespace engine::commands::telemetry
