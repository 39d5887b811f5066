/*
 * Examines a loaded profile as a hardware layout and returns the findings as warnings. Each
 * binding's source becomes a text key, and a key already met marks a duplicate. The recommended
 * controls are then looked up among binding targets and alias names, with the exposed controls
 * deciding which names count. Two small builders at the end make the error findings for a profile
 * that was not found or did not load.
 */
#include "profiles/layout_analysis.hpp"

#include <set>
#include <string>
#include <unordered_map>
#include <variant>

namespace profiles::library {

namespace {

// The exact identity of a source as one text: the device's length keeps a device text from
// running into the kind, and the one text field a kind may have comes last.
std::string source_identity(const BindingSource& source) {
  // The index of the variant alternative keeps axis 3 and button 3 of one device apart, since both
  // keys end in the same number.
  std::string key = std::to_string(source.device.size()) + ':' + source.device + '|' +
                    std::to_string(source.kind.index()) + '|';
  std::visit(
      [&key](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, source_kind::Axis>) {
          key += std::to_string(kind.axis);
        } else if constexpr (std::is_same_v<K, source_kind::Button>) {
          key += std::to_string(kind.button);
        } else if constexpr (std::is_same_v<K, source_kind::Hat>) {
          key += std::to_string(kind.hat) + '|' +
                 std::to_string(static_cast<unsigned>(kind.direction));
        } else if constexpr (std::is_same_v<K, source_kind::Encoder>) {
          key += std::to_string(kind.encoder);
        } else if constexpr (std::is_same_v<K, source_kind::VirtualButton>) {
          key += kind.virtual_button;
        } else {
          // A kind added to the variant without a branch of its own stops the build here.
          static_assert(std::is_same_v<K, source_kind::VirtualAxis>);
          key += kind.virtual_axis;
        }
      },
      source.kind);
  return key;
}

// The separator closes one quote and opens the next, so two candidates read "Recommended control
// 'power' or 'master_controller' has no binding or alias".
ValidationIssue missing_control(const std::vector<std::string>& candidates) {
  std::string message = "Recommended control '";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) message += "' or '";
    message += candidates[i];
  }
  message += "' has no binding or alias";
  return ValidationIssue{"warning", "missing_recommended_control", std::move(message),
                         std::nullopt};
}

}  // namespace

std::vector<ValidationIssue> analyze_layout_profile(const Profile& profile) {
  std::vector<ValidationIssue> issues;

  std::unordered_map<std::string, std::size_t> first_position;
  for (std::size_t i = 0; i < profile.bindings.size(); ++i) {
    // emplace keeps the entry already there, so repeats all pair with the first: equal sources at
    // 0, 2 and 5 give [0] and [2], then [0] and [5].
    auto [it, inserted] = first_position.emplace(source_identity(profile.bindings[i].source), i);
    if (inserted) continue;
    const std::string later = std::to_string(i);
    issues.push_back(ValidationIssue{"warning", "duplicate_source",
                                     "Bindings [" + std::to_string(it->second) + "] and [" + later +
                                         "] share the same physical source",
                                     "/bindings/" + later});
  }

  std::set<std::string, std::less<>> targets;
  for (const Binding& b : profile.bindings) targets.insert(b.target);
  const std::set<std::string, std::less<>> exposed(profile.exposed_controls.begin(),
                                                   profile.exposed_controls.end());
  auto is_alias = [&](const std::string& name) { return profile.aliases.contains(name); };
  auto provided = [&](const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates) {
      if (targets.contains(c) || is_alias(c)) return true;
    }
    return false;
  };

  // master_controller stands in both groups, so one binding to it can satisfy power and brake
  // together.
  const std::vector<std::vector<std::string>> lever_groups{{"power", "master_controller"},
                                                           {"train_brake", "master_controller"}};
  for (const std::vector<std::string>& group : lever_groups) {
    std::vector<std::string> candidates;
    for (const std::string& name : group) {
      if (exposed.contains(name)) candidates.push_back(name);
    }
    // A profile that exposes only power must provide power itself; a binding to master_controller
    // does not count then. When it exposes neither name, either will do.
    if (candidates.empty()) candidates = group;
    if (!provided(candidates)) issues.push_back(missing_control(candidates));
  }

  auto split_named = [&](const std::string& name) {
    return exposed.contains(name) || is_alias(name);
  };
  // One half of the split pair, exposed or aliased, selects both names, and providing either is
  // enough. A binding to plain "reverser" does not count in that case.
  const std::vector<std::string> reverser =
      split_named("reverser_forward") || split_named("reverser_reverse")
          ? std::vector<std::string>{"reverser_forward", "reverser_reverse"}
          : std::vector<std::string>{"reverser"};
  if (!provided(reverser)) issues.push_back(missing_control(reverser));

  return issues;
}

ValidationIssue layout_not_found_issue(const common::Uuid& id) {
  return ValidationIssue{"error", "not_found", "Profile " + id.to_string() + " not found",
                         std::nullopt};
}

ValidationIssue layout_load_error_issue(const ProfileError& error) {
  return ValidationIssue{"error", "load_error", error.to_string(), std::nullopt};
}

}  // namespace profiles::library
