// The built web interface as the companion server serves it: plain file bytes by relative path.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace companion {

class EmbeddedUiTree {
 public:
  using Bytes = std::shared_ptr<const std::string>;
  // Gives a file's bytes when it is asked for; none when they cannot be had.
  using Reader = std::function<std::optional<std::string>()>;

  // `path` relative to the tree's root, with forward slashes ("assets/app.js").
  void add(std::string_view path, std::string bytes);
  // A file read at each request, so that what phones may ask for is not held in memory while
  // none asks.
  void add(std::string_view path, Reader read);
  // Compares component by component: "/" and "\" both separate, repeated and trailing
  // separators and "." components do not count, ".." is an ordinary name, case matters. A
  // folder is not found, nor a file whose reader gives nothing.
  Bytes find(std::string_view path) const;
  // A DMI symbol by bare file name ("SIFA.svg"), from "dmi-icons/".
  Bytes find_dmi_icon(std::string_view name) const;
  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string, std::variant<Bytes, Reader>, std::less<>> files_;  // by normalised path
};

// The path with separators normalised as find compares them; empty for the root.
std::string normalize_tree_path(std::string_view path);

}  // namespace companion
