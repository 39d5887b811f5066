/*
 * Keeps files in a map keyed by normalised path, so that every spelling of a path which normalises
 * alike reaches the same entry. Bytes given up front are shared with each caller, while a reader
 * runs again on each find and its result is not kept here.
 */
#include "companion/ui_tree.hpp"

namespace companion {

std::string normalize_tree_path(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    // At the last component j equals the size, so i lands one past the end and the loop test stops
    // there.
    i = j + 1;
  }
  return out;
}

void EmbeddedUiTree::add(std::string_view path, std::string bytes) {
  files_[normalize_tree_path(path)] = std::make_shared<const std::string>(std::move(bytes));
}

void EmbeddedUiTree::add(std::string_view path, Reader read) {
  files_[normalize_tree_path(path)] = std::move(read);
}

EmbeddedUiTree::Bytes EmbeddedUiTree::find(std::string_view path) const {
  const auto it = files_.find(normalize_tree_path(path));
  if (it == files_.end()) return nullptr;
  if (const auto* bytes = std::get_if<Bytes>(&it->second)) return *bytes;
  const auto& read = std::get<Reader>(it->second);
  auto bytes = read ? read() : std::nullopt;
  return bytes ? std::make_shared<const std::string>(std::move(*bytes)) : nullptr;
}

EmbeddedUiTree::Bytes EmbeddedUiTree::find_dmi_icon(std::string_view name) const {
  // Without this check "." or an empty name would shrink to the folder's own key.
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." ||
      name == "..") {
    return nullptr;
  }
  return find("dmi-icons/" + std::string(name));
}

}  // namespace companion
