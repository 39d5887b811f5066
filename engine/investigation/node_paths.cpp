/*
 * Gives node paths their normal form and recognises functions that make the game act, by the start
 * of their names.
 */
#include "engine/investigation/node_paths.hpp"

#include <array>

#include "tsw_client/list.hpp"

namespace engine::investigation {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::string normalize_node_path(std::string_view path) {
  return tsw_client::canonical_node_path(path);
}

bool is_unsafe_export_endpoint(std::string_view name) {
  constexpr std::string_view kFunction = "Function.";
  constexpr std::array<std::string_view, 4> kActions = {"Set", "Jump", "Ask", "Record"};
  if (!starts_with_ignoring_case(name, kFunction)) return false;
  // Only the beginning of the name is compared, so "Function.Settings" counts as an action too
  // because of its "Set".
  const auto rest = name.substr(kFunction.size());
  for (auto action : kActions)
    if (starts_with_ignoring_case(rest, action)) return true;
  return false;
}

}  // namespace engine::investigation
