// Binding compilation: the bindings of one profile, as the engine has resolved them, become the
// binding set that the mapper runs. Compilation resolves each binding's canonical control to the
// action it drives and drops bindings that only name a legacy endpoint path; everything else is
// copied. It never fails, reads no store and takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/shared_text.hpp"
#include "mapper/mode.hpp"
#include "profiles/binding.hpp"
#include "profiles/binding_source.hpp"

namespace mapper::profile {

inline constexpr std::string_view kLogTarget = "mapper::profile";

// One binding as binding resolution hands it over.
struct MapperBinding {
  profiles::BindingSource source;
  // The binding's control when it has one, else its target.
  std::string canonical;
  std::optional<profiles::ModifiedBinding> modified;
  // The endpoint the profile declares for the canonical control.
  std::optional<std::string> endpoint;
  mode::CompiledMode mode;
  // The stored id, or the 1-based position in the profile's binding list.
  std::uint32_t id = 0;
  float sensitivity = 1.0f;
  float accumulation_rate = 0.5f;
  profiles::DispatchPriorityYaml priority = profiles::DispatchPriorityYaml::Interactive;
  profiles::BindingOutputMode output_mode = profiles::BindingOutputMode::Keyboard;
};

using TextHash = common::TextHash;

// Canonical control name to action name, filled by the caller.
using TargetIndex = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// One compiled binding; owns all its texts and tables.
struct CompiledBinding {
  profiles::BindingSource source;
  std::string action;
  std::optional<profiles::ModifiedBinding> modified;
  // Always present after compilation.
  std::optional<std::string> canonical;
  // The direct-write key of the canonical control; becomes an action's direct_control.
  std::optional<std::string> endpoint;
  mode::CompiledMode mode;
  std::uint32_t id = 0;
  float sensitivity = 1.0f;
  float accumulation_rate = 0.5f;
  profiles::DispatchPriorityYaml priority = profiles::DispatchPriorityYaml::Interactive;
  profiles::BindingOutputMode output_mode = profiles::BindingOutputMode::Keyboard;
};

// What the mapper installs. The empty set (no bindings, flag off) is what it starts with. Large
// (each binding may carry a 1024-entry table): move it, do not copy it.
struct CompiledBindingSet {
  std::vector<CompiledBinding> bindings;
  bool single_release_brake = false;
};

// The compiled binding, or nothing when the canonical control is an endpoint path that the
// index does not resolve (logged as a warning).
std::optional<CompiledBinding> compile_binding(const MapperBinding& binding,
                                               const TargetIndex& targets);

// Every binding that compiles, in input order; nothing is sorted or de-duplicated.
CompiledBindingSet compile_bindings(const std::vector<MapperBinding>& bindings,
                                    const TargetIndex& targets, bool single_release_brake);

}  // namespace mapper::profile
