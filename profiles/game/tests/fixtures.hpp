// Small valid game files for the store, export and import tests.
#pragma once

#include <string>

#include "profiles/game/game_files.hpp"

namespace profiles::game::testing_records {

// Builds small linked records around a single "horn" action: the definition's id goes into a
// mapping and a game profile, and the profile also takes the ids of its controller and mapping.
// Members not set here keep their defaults.
inline GameDefinition definition(std::string id, std::string name) {
  GameDefinition d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.default_window_match.title_contains = "Window";
  d.action_catalog = {GameAction{"horn", "Horn", GameActionKind::Button, {}, {}, {}, {}, {}}};
  return d;
}

// The default id is drawn anew on each call, so pass one when a test compares text or links a
// profile to this mapping.
inline MappingProfile mapping(std::string name, std::string definition_id,
                              common::Uuid id = common::Uuid::new_v4()) {
  MappingProfile m;
  m.id = id;
  m.name = std::move(name);
  m.game_definition_id = std::move(definition_id);
  // A Button needs `output`; the two empty slots after it are the pair outputs `first` and
  // `second`.
  MappingActionBinding horn{"horn",
                            "Horn",
                            MappingActionType::Button,
                            MappingOutput{MappingOutputKind::Keyboard, "H", "horn"},
                            {},
                            {}};
  m.sections = {MappingSection{"s", "S", {MappingCategory{"c", "C", {horn}}}}};
  return m;
}

inline GameFileProfile game_profile(std::string name, std::string definition_id,
                                    common::Uuid controller, common::Uuid mapping,
                                    common::Uuid id = common::Uuid::new_v4()) {
  GameFileProfile p;
  p.id = id;
  p.name = std::move(name);
  p.game_definition_id = std::move(definition_id);
  p.controller_profile_id = controller;
  p.mapping_profile_id = mapping;
  p.window_match.title_contains = "Window";
  return p;
}

}  // namespace profiles::game::testing_records
