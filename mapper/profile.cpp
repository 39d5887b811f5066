/*
 * Builds the mapper's binding set one binding at a time. compile_bindings passes each input to
 * compile_binding, which picks the action text from the target index or falls back to the
 * control's own name, and moves the results that exist into the set. A dropped binding leaves no
 * gap, so a position in the set need not match a position in the input.
 */
#include "mapper/profile.hpp"

#include "logging/logging.hpp"

namespace mapper::profile {

std::optional<CompiledBinding> compile_binding(const MapperBinding& binding,
                                               const TargetIndex& targets) {
  std::string action;
  // The index is asked before the slash test, so a path that the index knows still compiles.
  if (auto found = targets.find(binding.canonical); found != targets.end()) {
    action = found->second;
  } else if (binding.canonical.find('/') != std::string::npos) {
    // A legacy endpoint path that nothing resolves: the binding could never act.
    LOG_WARN(kLogTarget, "dropping binding: canonical control has no resolved action",
             {{"binding_id", binding.id},
              {"source_device", binding.source.device},
              {"canonical", binding.canonical}});
    return std::nullopt;
  } else {
    action = binding.canonical;
  }
  CompiledBinding out;
  out.source = binding.source;
  out.action = std::move(action);
  out.modified = binding.modified;
  out.canonical = binding.canonical;
  out.endpoint = binding.endpoint;
  // Plain variant assignment would share the curve table through its shared_ptr; copy_mode
  // duplicates it.
  out.mode = mode::copy_mode(binding.mode);
  out.id = binding.id;
  out.sensitivity = binding.sensitivity;
  out.accumulation_rate = binding.accumulation_rate;
  out.priority = binding.priority;
  out.output_mode = binding.output_mode;
  return out;
}

CompiledBindingSet compile_bindings(const std::vector<MapperBinding>& bindings,
                                    const TargetIndex& targets, bool single_release_brake) {
  CompiledBindingSet set;
  set.single_release_brake = single_release_brake;
  set.bindings.reserve(bindings.size());
  for (const auto& binding : bindings) {
    if (auto compiled = compile_binding(binding, targets)) {
      set.bindings.push_back(std::move(*compiled));
    }
  }
  return set;
}

}  // namespace mapper::profile
