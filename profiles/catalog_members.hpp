// Typed member lookups in the parsed control catalog, which is read by member name.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace profiles::library::detail {

// The member as a text, or nullptr when it is missing or not a text.
inline const std::string* text_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The member as an array, or nullptr when it is missing or not an array.
inline const nlohmann::json* array_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return nullptr;
  return &*it;
}

}  // namespace profiles::library::detail
