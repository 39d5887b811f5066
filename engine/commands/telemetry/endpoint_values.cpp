#include "engine/commands/telemetry/endpoint_values.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "engine/bridge_tasks/names.hpp"
#include "engine/commands/telemetry/open_folder.hpp"
#include "tsw_discovery/service.hpp"
#include "tsw_subs/manager.hpp"

namespace engine::commands::telemetry {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDotForm = "CurrentDrivableActor.Function.";
constexpr std::string_view kSlashForm = "CurrentDrivableActor/Function.";

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

// Its metadata can be read.
bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec)) && !ec;
}

}  // namespace

std::vector<std::string> endpoint_path_variants(std::string_view path) {
  if (path.starts_with(kDotForm))
    return {std::string(path), replace_all(path, kDotForm, kSlashForm)};
  if (path.starts_with(kSlashForm))
    return {replace_all(path, kSlashForm, kDotForm), std::string(path)};
  return {std::string(path)};
}

std::optional<nlohmann::json> cached_endpoint_value(const tsw_subs::SubscriptionManager& subs,
                                                    std::string_view primary,
                                                    std::string_view secondary) {
  auto candidates = endpoint_path_variants(primary);
  for (auto& form : endpoint_path_variants(secondary))
    if (std::find(candidates.begin(), candidates.end(), form) == candidates.end())
      candidates.push_back(std::move(form));
  for (const auto& candidate : candidates)
    if (auto value = subs.cached_value(candidate)) return value;
  const auto cache = subs.values_snapshot();
  for (const auto& candidate : candidates) {
    const auto prefix = candidate + ".";
    std::map<std::string, nlohmann::json> found;
    for (const auto& [key, value] : cache)
      if (key.starts_with(prefix)) found.emplace(key.substr(prefix.size()), value);
    if (found.empty()) continue;
    if (found.size() == 1) return found.begin()->second;
    nlohmann::json object = nlohmann::json::object();
    for (auto& [rest, value] : found) object[rest] = std::move(value);
    return object;
  }
  return std::nullopt;
}

LocoIdentity current_loco_identity(const tsw_discovery::service::DiscoveryService& discovery) {
  const auto found = discovery.snapshot();
  if (!found) return {};
  return {found->object_class, bridge_tasks::strip_locomotive_variant(found->object_class)};
}

Answer open_export_folder_with(const std::string& file_path, const FolderOpener& open) {
  const fs::path path(file_path);
  std::string folder;
  if (path.has_parent_path() && metadata_readable(path.parent_path()))
    folder = path.parent_path().string();
  else if (metadata_readable(path))
    folder = path.string();
  else
    return failure("Export path does not exist");
  if (auto opened = open(folder); !opened) return failure(std::move(opened.error()));
  return null_answer();
}

runtime::Task<Answer> open_export_folder(std::string file_path) {
  co_return open_export_folder_with(file_path,
                                    [](const std::string& folder) { return open_folder(folder); });
}

}  // namespace engine::commands::telemetry
