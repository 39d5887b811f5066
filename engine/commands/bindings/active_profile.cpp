#include "engine/commands/bindings/active_profile.hpp"

#include "profiles/library.hpp"

namespace engine::commands::bindings {

runtime::Task<Answer> get_active_profile_id(const Engine& e) {
  co_return e.profile_library ? uuid_or_null(e.profile_library->get_active_profile_id())
                              : std::string("null");
}

runtime::Task<Answer> get_active_hardware_layout_id(const Engine& e) {
  co_return e.profile_library ? uuid_or_null(e.profile_library->get_active_hardware_layout_id())
                              : std::string("null");
}

}  // namespace engine::commands::bindings
