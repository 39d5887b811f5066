// The built web interface as the companion server serves it: plain file bytes by relative path.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace companion_display {

class EmbeddedUiTree {
 public:
  // `path` relative to the tree's root, with forward slashes ("assets/app.js").
  void add(std::string_view path, std::string bytes);
  // Compares component by component: "/" and "\" both separate, repeated and trailing
  // separators and "." components do not count, ".." is an ordinary name, case matters. A
  // folder is not found.
  const std::string* find(std::string_view path) const;
  // A DMI symbol by bare file name ("SIFA.svg"), from "dmi-icons/".
  const std::string* find_dmi_icon(std::string_view name) const;
  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> files_;  // by normalised path
};

// The path with separators normalised as find compares them; empty for the root.
std::string normalize_tree_path(std::string_view path);

}  // namespace companion_display
