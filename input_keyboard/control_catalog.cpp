#include "input_keyboard/control_catalog.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace input_keyboard::action_map {
namespace detail {
extern const unsigned char kControlCatalogText[];
extern const std::size_t kControlCatalogTextSize;
}  // namespace detail

namespace {

using nlohmann::json;

// A refusal while decoding; carries the serde-style text.
struct DecodeFailure {
  std::string text;
};

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

[[noreturn]] void refuse(const json& v, std::string_view expected, const std::string& path) {
  throw DecodeFailure{"invalid type: " + describe(v) + ", expected " + std::string(expected) +
                      " at " + path};
}

const json& required(const json& obj, const char* key, const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end()) throw DecodeFailure{std::string("missing field `") + key + "` at " + path};
  return *it;
}

const json& object_of(const json& v, std::string_view record, const std::string& path) {
  if (!v.is_object()) refuse(v, record, path);
  return v;
}

std::string string_of(const json& v, const std::string& path) {
  if (!v.is_string()) refuse(v, "a string", path);
  return v.get<std::string>();
}

const json& array_of(const json& v, const std::string& path) {
  if (!v.is_array()) refuse(v, "a sequence", path);
  return v;
}

std::optional<std::string> optional_string(const json& obj, const char* key,
                                           const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return string_of(*it, path + "." + key);
}

std::optional<float> optional_f32(const json& obj, const char* key, const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) refuse(*it, "f32", path + "." + key);
  return static_cast<float>(it->get<double>());
}

std::optional<bool> optional_bool(const json& obj, const char* key, const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) refuse(*it, "a boolean", path + "." + key);
  return it->get<bool>();
}

CatalogControl read_control(const json& v, const std::string& path) {
  const json& o = object_of(v, "struct CatalogControl", path);
  CatalogControl c;
  c.id = string_of(required(o, "id", path), path + ".id");
  c.name = string_of(required(o, "name", path), path + ".name");
  c.kind = string_of(required(o, "kind", path), path + ".kind");
  if (auto it = o.find("key_hint"); it != o.end()) c.key_hint = string_of(*it, path + ".key_hint");
  c.increase_output = optional_string(o, "increase_output", path);
  c.decrease_output = optional_string(o, "decrease_output", path);
  c.step_size = optional_f32(o, "step_size", path);
  c.deadzone = optional_f32(o, "deadzone", path);
  if (auto it = o.find("split_targets"); it != o.end()) {
    const std::string p = path + ".split_targets";
    const json& list = array_of(*it, p);
    for (std::size_t i = 0; i < list.size(); ++i) {
      c.split_targets.push_back(read_control(list[i], p + "[" + std::to_string(i) + "]"));
    }
  }
  c.input_identifier = optional_string(o, "input_identifier", path);
  c.active_value_is_max = optional_bool(o, "active_value_is_max", path);
  return c;
}

CatalogGroup read_group(const json& v, const std::string& path) {
  const json& o = object_of(v, "struct CatalogGroup", path);
  CatalogGroup g;
  g.id = string_of(required(o, "id", path), path + ".id");
  g.name = string_of(required(o, "name", path), path + ".name");
  if (auto it = o.find("default_open"); it != o.end()) {
    if (!it->is_boolean()) refuse(*it, "a boolean", path + ".default_open");
    g.default_open = it->get<bool>();
  }
  const std::string p = path + ".controls";
  const json& list = array_of(required(o, "controls", path), p);
  for (std::size_t i = 0; i < list.size(); ++i) {
    g.controls.push_back(read_control(list[i], p + "[" + std::to_string(i) + "]"));
  }
  return g;
}

CatalogTab read_tab(const json& v, const std::string& path) {
  const json& o = object_of(v, "struct CatalogTab", path);
  CatalogTab t;
  t.id = string_of(required(o, "id", path), path + ".id");
  t.name = string_of(required(o, "name", path), path + ".name");
  const std::string p = path + ".groups";
  const json& list = array_of(required(o, "groups", path), p);
  for (std::size_t i = 0; i < list.size(); ++i) {
    t.groups.push_back(read_group(list[i], p + "[" + std::to_string(i) + "]"));
  }
  return t;
}

nlohmann::ordered_json control_view(const CatalogControl& c) {
  nlohmann::ordered_json v;
  v["id"] = c.id;
  v["name"] = c.name;
  v["kind"] = c.kind;
  v["key_hint"] = c.key_hint;
  v["input_identifier"] = c.input_identifier ? nlohmann::ordered_json(*c.input_identifier)
                                             : nlohmann::ordered_json(nullptr);
  v["split_targets"] = nlohmann::ordered_json::array();
  for (const auto& s : c.split_targets) v["split_targets"].push_back(control_view(s));
  return v;
}

}  // namespace

std::string_view control_catalog_text() {
  return {reinterpret_cast<const char*>(detail::kControlCatalogText),
          detail::kControlCatalogTextSize};
}

common::Result<ControlCatalog, Error> parse_control_catalog(std::string_view text) {
  // The tree keeps only the last of repeated keys, so repeats are caught while parsing.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    const json doc = json::parse(text.begin(), text.end(), watch);
    if (duplicate) {
      return common::unexpected(
          Error{Error::Kind::InvalidCatalog, "duplicate field `" + *duplicate + "`"});
    }
    const std::string root = "catalog";
    const json& o = object_of(doc, "struct ControlCatalog", root);
    const json& tabs = array_of(required(o, "tabs", root), "tabs");
    ControlCatalog catalog;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      catalog.tabs.push_back(read_tab(tabs[i], "tabs[" + std::to_string(i) + "]"));
    }
    return catalog;
  } catch (const DecodeFailure& f) {
    return common::unexpected(Error{Error::Kind::InvalidCatalog, f.text});
  } catch (const json::exception& e) {
    return common::unexpected(Error{Error::Kind::InvalidCatalog, e.what()});
  }
}

const ControlCatalog& control_catalog() {
  // Never freed: users hold references for the life of the process, exit included.
  static const ControlCatalog* catalog = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    auto parsed = parse_control_catalog(control_catalog_text());
    if (!parsed) {
      // Only a defective built-in text gets here.
      std::fprintf(stderr, "control_catalog.json is valid JSON: %s\n",
                   parsed.error().detail.c_str());
      std::abort();
    }
    catalog = new ControlCatalog(std::move(*parsed));
  });
  return *catalog;
}

nlohmann::ordered_json catalog_view(const ControlCatalog& catalog) {
  auto view = nlohmann::ordered_json::array();
  for (const auto& t : catalog.tabs) {
    nlohmann::ordered_json tab;
    tab["id"] = t.id;
    tab["name"] = t.name;
    tab["groups"] = nlohmann::ordered_json::array();
    for (const auto& g : t.groups) {
      nlohmann::ordered_json group;
      group["id"] = g.id;
      group["name"] = g.name;
      group["default_open"] = g.default_open;
      group["controls"] = nlohmann::ordered_json::array();
      for (const auto& c : g.controls) group["controls"].push_back(control_view(c));
      tab["groups"].push_back(std::move(group));
    }
    view.push_back(std::move(tab));
  }
  return view;
}

std::string control_catalog_view_text() { return catalog_view(control_catalog()).dump(); }

}  // namespace input_keyboard::action_map
