/*
 * Sorts endpoint paths into telemetry categories. The built-in catalogue is turned once into a map
 * from path to category, and a lookup tries the path and then its shorter forms in that map.
 * Keyword rules on the compact key come into play only when no form is in the catalogue, so a
 * catalogue row outranks any word in the path.
 */
#include "engine/investigation/categories.hpp"

#include <unordered_map>

#include "engine/bridge_tasks/subscriptions.hpp"

namespace engine::investigation {

namespace {

using C = TelemetryCategory;

// The category of the dashboard value that a catalogue row feeds.
C category_of_signal(std::uint8_t signal) {
  if (signal == 0) return C::Speed;
  if (signal == 1) return C::Acceleration;
  if (signal == 2) return C::Direction;
  if (signal == 3 || signal == 4) return C::BrakeGauges;
  if (signal == 5 || signal == 6) return C::Effort;
  if (signal == 11) return C::WheelSlip;
  if (signal == 12) return C::TractionLock;
  // The tests run from top to bottom, and each upper bound relies on the returns above it. Here 7
  // to 10 and 13 to 15 remain, since 11 and 12 have already left; moving this line up would
  // swallow them.
  if (signal <= 15) return C::PowerAndBrakeControls;
  if (signal <= 24) return C::Doors;
  if (signal == 25 || signal == 26 || signal == 31) return C::RouteData;
  // Only 27 to 30 get this far, as 25, 26 and 31 were taken by the line before.
  if (signal <= 30) return C::SpeedControl;
  if (signal <= 41) return C::Identity;
  if (signal <= 46) return C::Pzb;
  if (signal <= 51) return C::Sifa;
  return C::Lzb;
}

// Built on the first call and shared from then on; the language makes that initialization
// thread-safe. The keys are views, so the catalogue's texts must live as long as the map. With
// try_emplace, a path that occurs twice keeps the category of its first row.
const std::unordered_map<std::string_view, C>& catalogue_paths() {
  static const std::unordered_map<std::string_view, C> paths = [] {
    std::unordered_map<std::string_view, C> out;
    for (const auto& row : bridge_tasks::telemetry_endpoint_catalog()) {
      const C c = category_of_signal(row.signal);
      out.try_emplace(row.path, c);
      for (std::string_view alt : row.alternatives) {
        // An empty alternative would otherwise become a key and give the empty path a category.
        if (!alt.empty()) out.try_emplace(alt, c);
      }
    }
    return out;
  }();
  return paths;
}

bool has(std::string_view key, std::string_view word) {
  return key.find(word) != std::string_view::npos;
}

// The first rule that matches wins, so the order is a ranking: a key with both "pzb" and "door" is
// Pzb. The words are lower case, so the key must be in compact form already.
std::optional<C> by_keywords(std::string_view k) {
  if (has(k, "sifa")) return C::Sifa;
  if (has(k, "pzb")) return C::Pzb;
  if (has(k, "lzb")) return C::Lzb;
  if (has(k, "afb") || has(k, "cruisecontrol") || has(k, "speedcontrol")) return C::SpeedControl;
  if (has(k, "door")) return C::Doors;
  for (std::string_view w :
       {"brakepad", "brakecylinder", "brakingforce", "brakeforce", "brakingeffort", "brakeeffort",
        "tractiveeffort", "powertrainforceatwheel", "netforce"}) {
    if (has(k, w)) return C::Effort;
  }
  if (has(k, "wheelslip") || has(k, "slipping")) return C::WheelSlip;
  if (has(k, "tractionlock") || (has(k, "traction") && has(k, "lock"))) return C::TractionLock;
  return std::nullopt;
}

}  // namespace

std::string_view telemetry_category_label(TelemetryCategory category) {
  // The category's number is the index, so the labels must keep the order of the enum. A missing
  // label would still compile and leave an empty text at the end.
  static constexpr std::string_view kLabels[kTelemetryCategoryCount] = {"Speed telemetry",
                                                                        "Acceleration telemetry",
                                                                        "Direction telemetry",
                                                                        "Brake gauge telemetry",
                                                                        "Traction/brake effort",
                                                                        "Power/brake control state",
                                                                        "Wheel slip state",
                                                                        "Traction lock state",
                                                                        "Door state",
                                                                        "Driver-aid route data",
                                                                        "Speed control / AFB",
                                                                        "PZB",
                                                                        "LZB",
                                                                        "SIFA",
                                                                        "Train identity"};
  return kLabels[static_cast<std::size_t>(category)];
}

std::optional<TelemetryCategory> classify_endpoint_category(std::string_view path,
                                                            std::string_view compact) {
  const auto& paths = catalogue_paths();
  std::string_view cut = path;
  for (;;) {
    // The longest form is tried first, so the most specific row decides: "A.B.C" is looked up as
    // "A.B.C", "A.B" and "A".
    if (auto it = paths.find(cut); it != paths.end()) return it->second;
    const std::size_t dot = cut.rfind('.');
    if (dot == std::string_view::npos) break;
    cut = cut.substr(0, dot);
  }
  return by_keywords(compact);
}

bool in_dashboard_catalogue(std::string_view endpoint_path) {
  // Only the whole path counts here. With a row for "A.B", "A.B.C" gets a category above but is
  // not in the catalogue.
  return catalogue_paths().contains(endpoint_path);
}

std::optional<TelemetryCategory> classify_endpoint_category(std::string_view path) {
  return classify_endpoint_category(path, normalize_key(path));
}

}  // namespace engine::investigation
