/*
 * Turns a control name and a value from 0 to 1 into one write to the library. set_control works on
 * the shared state through with_state, reads the controller list if it is still empty, has
 * match_controller pick a position in it and writes what scaled_value returns. Names are compared
 * in normalized form, so the alias table holds normalized text too.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include "common/unicode.hpp"
#include "tsc_client/lib.hpp"
#include "tsc_client/state.hpp"

namespace tsc_client {

namespace {

// Containment counts in both directions: "throttle" and "virtualthrottle" are related whichever
// comes first.
bool related(std::string_view a, std::string_view b) {
  // An empty name would be contained in every other and so match anything.
  if (a.empty() || b.empty()) return false;
  return a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos;
}

// Gives "Horn (available: Throttle, Reverser)"; TscError::message puts its own prefix before it.
std::string not_found_message(std::string_view name, const std::vector<TscController>& list) {
  std::string message(name);
  message += " (available: ";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) message += ", ";
    message += list[i].name;
  }
  message += ")";
  return message;
}

}  // namespace

// Keys are compared exactly, so the argument must already be normalized. Both tables are static
// and view string literals, so the returned reference stays valid.
const std::vector<std::string_view>& control_aliases(std::string_view normalized) {
  static const std::vector<std::string_view> kNone;
  static const std::map<std::string_view, std::vector<std::string_view>, std::less<>> kAliases =
      [] {
        std::map<std::string_view, std::vector<std::string_view>, std::less<>> m;
        auto group = [&m](std::initializer_list<std::string_view> keys,
                          std::vector<std::string_view> names) {
          for (std::string_view k : keys) m.emplace(k, names);
        };
        group({"power", "throttle", "regulator", "tscthrottle"},
              {"virtualthrottle", "regulator", "simplethrottle"});
        group({"reverser", "tscreverser"},
              {"directionselector", "reversercontrol", "reverserhandle", "reverserlever"});
        group({"locobrake", "locomotivebrake", "tsclocomotivebrake"},
              {"locobrake", "locomotivebrake", "locobrakecylinderpressurebar"});
        group({"trainbrake", "tsctrainbrake"}, {"trainbrakecontrol", "virtualbrake"});
        group({"independentbrake", "tscindbrake", "tscindependentbrake"},
              {"independentbrakecontrol", "locobrake", "locomotivebrake"});
        group({"dynamicbrake", "tscdynamicbrake"}, {"dynamicbrake", "virtualdynamicbrake"});
        return m;
      }();
  auto it = kAliases.find(normalized);
  return it == kAliases.end() ? kNone : it->second;
}

std::optional<std::size_t> match_controller(const std::vector<TscController>& controllers,
                                            const NameIndex& index, std::string_view name) {
  const std::string requested = common::normalize_key(name);
  // An exact name wins before aliases are looked at.
  if (auto it = index.find(requested); it != index.end()) return it->second;
  const std::vector<std::string_view>& aliases = control_aliases(requested);

  std::optional<std::size_t> contained;
  std::size_t contained_length = 0;
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    const std::string own = common::normalize_key(controllers[i].name);
    // An alias match returns even after a containment hit was noted, so the loop has to go on past
    // such hits.
    if (std::find(aliases.begin(), aliases.end(), own) != aliases.end()) return i;
    // Only a strictly longer name replaces the hit so far. For "brake", the normalized name
    // "trainbrake" (10) beats "locobrake" (9) in either list order.
    if (own.size() <= contained_length && contained) continue;
    bool hit = related(own, requested);
    for (std::string_view alias : aliases) hit = hit || related(own, alias);
    if (hit) {
      contained = i;
      contained_length = own.size();
    }
  }
  return contained;
}

// With a range of -1 to 1, 0.75 gives 2 x 0.75 - 1 = 0.5, and 1.5 is clamped and gives 1.
float scaled_value(const TscController& controller, double value) {
  const float v = std::clamp(static_cast<float>(value), 0.0f, 1.0f);
  const float span = controller.max - controller.min;
  if (std::isfinite(span)) return span * v + controller.min;
  // A range wider than a float holds (-3e38 to 3e38, say) is scaled in double, where the
  // result always lies between the two ends and so fits a float again.
  const double wide = (static_cast<double>(controller.max) - controller.min) * v + controller.min;
  return static_cast<float>(wide);
}

common::Result<void, TscError> TscClient::set_control(std::string_view name, double value) const {
  return with_state<void>(*state_, "set_control", [&](State& s) -> common::Result<void, TscError> {
    s.exports.set_rail_driver_connected(1);
    // A list already held is used as it stands; controller_list is the operation that reads it
    // anew.
    if (s.controllers.empty()) s.refresh_controllers();
    const auto target = match_controller(s.controllers, s.name_index, name);
    if (!target) {
      return common::unexpected(
          TscError{TscErrorKind::ControlNotFound, not_found_message(name, s.controllers)});
    }
    const TscController& c = s.controllers[*target];
    // Checked before the write because scaled_value copes with a span that overflows, but not with
    // an end that is itself infinite or NaN.
    if (!std::isfinite(c.min) || !std::isfinite(c.max)) {
      return common::unexpected(TscError{TscErrorKind::InvalidRange, c.name});
    }
    s.exports.set_controller_value(c.index, scaled_value(c, value));
    return {};
  });
}

}  // namespace tsc_client
