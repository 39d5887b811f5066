// The binding commands' tests on a started engine: library profiles made for a test, the
// bindings as the page sends them, and the running mapper read under its lock.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/uuid.hpp"
#include "engine/commands/bindings/parts.hpp"
#include "engine/commands/game/profiles.hpp"
#include "engine/tests/command_engine.hpp"
#include "mapper/mapper.hpp"
#include "profiles/profile.hpp"

namespace engine::commands::bindings::test {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

inline constexpr const char* kDevice = "sdl:edits";

inline json button_binding(int button, const std::string& target,
                           const std::string& device = kDevice) {
  return {{"source", {{"device", device}, {"button", button}}},
          {"target", target},
          {"mode", {{"type", "momentary"}}}};
}

inline common::Uuid uuid(const std::string& text) { return common::Uuid::parse(text).value(); }

class BindingEngineTest : public engine_test::CommandEngineTest {
 protected:
  BindingCommandParts parts() const { return engine(); }

  static profiles::Binding binding(const json& value) {
    return engine_test::argument<profiles::Binding>(value);
  }
  // The profile document as the page sends it.
  static profiles::Profile read_profile(const json& document) {
    auto read = profiles::profile_from_json(document);
    EXPECT_TRUE(read) << read.error().message;
    return read ? std::move(read).value() : profiles::Profile{};
  }
  // A library profile holding these bindings.
  std::string make_profile(const std::string& name, json bindings, json controls = json()) const {
    const std::string id = ok(game::create_profile(engine(), name, std::nullopt))["id"];
    json doc = {{"schema_version", 4}, {"name", name}, {"bindings", std::move(bindings)}};
    if (!controls.is_null()) doc["controls"] = std::move(controls);
    EXPECT_TRUE(ok(game::update_profile(engine(), uuid(id), read_profile(doc))).is_null());
    return id;
  }
  // The stored document as the library reads it back.
  ojson document_of(const std::string& id) const {
    return ok(game::get_profile(engine(), uuid(id)));
  }
  ojson bindings_of(const std::string& id) const { return document_of(id)["bindings"]; }

  // The actions the running mapper gives for one press of the button, read under its lock.
  std::vector<std::string> press(int button) const {
    return run([](core::AsyncMutex<mapper::Mapper> m,
                  int index) -> runtime::Task<std::vector<std::string>> {
      auto guard = co_await m->mutex.lock();
      std::vector<std::string> names;
      const auto index16 = static_cast<std::uint16_t>(index);
      for (bool pressed : {true, false}) {
        for (const auto& a :
             m->value.process_event(mapper::event::Button{kDevice, index16, pressed})) {
          if (pressed) names.emplace_back(a.action_id.view());
        }
      }
      co_return names;
    }(parts().mapper, button));
  }
  // The number of bindings the running mapper holds, read under its lock.
  std::size_t mapper_bindings() const {
    return run([](core::AsyncMutex<mapper::Mapper> m) -> runtime::Task<std::size_t> {
      auto guard = co_await m->mutex.lock();
      co_return m->value.bindings().size();
    }(parts().mapper));
  }
};

}  // namespace engine::commands::bindings::test
