#include "engine/commands/settings/settings.hpp"

#include "engine/settings/settings.hpp"

namespace engine::commands::settings {

runtime::Task<Answer> get_settings(const Engine& e) {
  auto guard = co_await e.settings->lock.read();
  co_return engine::settings::settings_to_json_text(e.settings->value, codec::JsonLayout::Compact);
}

}  // namespace engine::commands::settings
