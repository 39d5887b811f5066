/*
 * Stores window states by label as a JSON file in the roaming application data folder and reads
 * them back. Loading is lenient: a file that is missing or malformed gives an empty set, and
 * unusable entries are skipped one by one.
 */
#include "app/window_state.hpp"

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "platform/known_folders.hpp"

namespace app::window_state {

std::optional<std::filesystem::path> state_path(std::string_view identifier) {
  auto roaming = platform::known_folders().roaming_app_data;
  if (!roaming) return std::nullopt;
  return *roaming / std::string(identifier) / std::string(kFileName);
}

StateFile load(const std::filesystem::path& path) {
  StateFile states;
  auto text = common::read_file(path);
  if (!text) return states;
  // The last argument turns parse exceptions off; broken text gives a discarded value, which the
  // object test below rejects.
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return states;
  for (const auto& item : doc.items()) {
    const std::string& label = item.key();
    const auto& v = item.value();
    if (!v.is_object()) continue;
    WindowState s;
    // A missing key or a value of another type leaves the field's default: 800 is taken, 800.0 and
    // "800" are not.
    auto num = [&](const char* k, int& out) {
      if (v.contains(k) && v[k].is_number_integer()) out = v[k].get<int>();
    };
    auto flag = [&](const char* k, bool& out) {
      if (v.contains(k) && v[k].is_boolean()) out = v[k].get<bool>();
    };
    num("width", s.width);
    num("height", s.height);
    num("x", s.x);
    num("y", s.y);
    flag("maximized", s.maximized);
    flag("visible", s.visible);
    flag("decorated", s.decorated);
    flag("fullscreen", s.fullscreen);
    // Drops entries without a positive size, such as 0 by 600.
    if (s.width > 0 && s.height > 0) states.emplace(label, s);
  }
  return states;
}

bool save(const std::filesystem::path& path, const StateFile& states) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states)
    doc[label] = {{"width", s.width},
                  {"height", s.height},
                  {"x", s.x},
                  {"y", s.y},
                  {"maximized", s.maximized},
                  {"visible", s.visible},
                  {"decorated", s.decorated},
                  {"fullscreen", s.fullscreen}};
  std::error_code ec;
  // The error code is not read: if the folder is missing, the write below fails and gives the
  // result.
  std::filesystem::create_directories(path.parent_path(), ec);
  return static_cast<bool>(common::write_file_atomic(path, doc.dump(2) + "\n"));
}

}  // namespace app::window_state
