/*
 * Reads the catalog text embedded in the program into records and writes those records out again
 * as a JSON view. parse_control_catalog parses the text, decodes it through the codec_describe
 * functions and then looks for repeated keys. control_catalog does this once for the built-in text
 * and shares the result by reference, ending the process if the text is refused. The view is built
 * from the decoded records rather than from the text, so it holds only the fields chosen here.
 */
#include "input_keyboard/control_catalog.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include "codec/codec.hpp"

namespace input_keyboard::action_map {
namespace detail {
extern const unsigned char kControlCatalogText[];
extern const std::size_t kControlCatalogTextSize;
}  // namespace detail

// The records' readers; found by the codec next to the records.
const codec::Record<CatalogControl>& codec_describe(const CatalogControl*) {
  using C = CatalogControl;
  // Built once and returned by reference. The elements of split_targets are themselves
  // CatalogControl, so this one description serves every level of nesting.
  static const auto r = codec::Record<C>("CatalogControl")
                            .field("id", &C::id)
                            .field("name", &C::name)
                            .field("kind", &C::kind)
                            .field("key_hint", &C::key_hint, codec::defaulted)
                            .field("increase_output", &C::increase_output, codec::optional)
                            .field("decrease_output", &C::decrease_output, codec::optional)
                            .field("step_size", &C::step_size, codec::optional)
                            .field("deadzone", &C::deadzone, codec::optional)
                            .field("split_targets", &C::split_targets, codec::defaulted)
                            .field("input_identifier", &C::input_identifier, codec::optional)
                            .field("active_value_is_max", &C::active_value_is_max, codec::optional);
  return r;
}

// The pointer argument is unnamed and never read; its type alone selects the overload.
const codec::Record<CatalogGroup>& codec_describe(const CatalogGroup*) {
  static const auto r = codec::Record<CatalogGroup>("CatalogGroup")
                            .field("id", &CatalogGroup::id)
                            .field("name", &CatalogGroup::name)
                            .field("default_open", &CatalogGroup::default_open, codec::defaulted)
                            .field("controls", &CatalogGroup::controls);
  return r;
}

const codec::Record<CatalogTab>& codec_describe(const CatalogTab*) {
  static const auto r = codec::Record<CatalogTab>("CatalogTab")
                            .field("id", &CatalogTab::id)
                            .field("name", &CatalogTab::name)
                            .field("groups", &CatalogTab::groups);
  return r;
}

const codec::Record<ControlCatalog>& codec_describe(const ControlCatalog*) {
  static const auto r =
      codec::Record<ControlCatalog>("ControlCatalog").field("tabs", &ControlCatalog::tabs);
  return r;
}

namespace {

// The records refuse a field given twice; the document refuses any key given twice, also one
// that no record reads.
codec::Status refuse_repeated_keys(const codec::Value& v, codec::Ctx& ctx) {
  if (v.is_map()) {
    // A fresh set for each object: the same key may appear in two different objects, such as "id"
    // in every control. The views point into the document, which outlives the set.
    std::set<std::string_view> keys;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const codec::Value& key = v.key(i);
      // insert reports false when the key is already present, so the error names the second
      // occurrence.
      if (!keys.insert(key.text()).second) {
        return common::unexpected(ctx.duplicate_field(&v, &key, key.text()));
      }
    }
  }
  // Maps hand on their values and lists their items; anything else ends the loop at once. An
  // object's own keys are checked before its children, and the first error found is passed up
  // unchanged.
  for (std::size_t i = 0; i < v.size() && (v.is_map() || v.is_list()); ++i) {
    const codec::Value& child = v.is_map() ? v.value(i) : v.item(i);
    if (auto s = refuse_repeated_keys(child, ctx); !s) return s;
  }
  return {};
}

// ordered_json keeps insertion order, so the order of these assignments is the order in the
// output. Step size, deadzone, the two axis outputs and active_value_is_max are left out of the
// view.
nlohmann::ordered_json control_view(const CatalogControl& c) {
  nlohmann::ordered_json v;
  v["id"] = c.id;
  v["name"] = c.name;
  v["kind"] = c.kind;
  v["key_hint"] = c.key_hint;
  // A missing identifier is written as null, so the key is present in every control.
  v["input_identifier"] = c.input_identifier ? nlohmann::ordered_json(*c.input_identifier)
                                             : nlohmann::ordered_json(nullptr);
  // Set explicitly, because a control without targets would otherwise show null instead of an
  // empty list.
  v["split_targets"] = nlohmann::ordered_json::array();
  for (const auto& s : c.split_targets) v["split_targets"].push_back(control_view(s));
  return v;
}

}  // namespace

// Views the embedded bytes without copying them. The length comes from the separate size, so no
// terminating zero is needed.
std::string_view control_catalog_text() {
  return {reinterpret_cast<const char*>(detail::kControlCatalogText),
          detail::kControlCatalogTextSize};
}

// Every failure, whether of syntax, record shape or repeated keys, becomes InvalidCatalog with the
// codec's text as its detail.
common::Result<ControlCatalog, Error> parse_control_catalog(std::string_view text) {
  const auto refuse = [](const codec::Error& e) {
    return common::unexpected(Error{Error::Kind::InvalidCatalog, e.to_string()});
  };
  auto doc = codec::parse_json_text(text);
  if (!doc) return refuse(doc.error());
  const codec::Options options{codec::Road::JsonText, {}};
  auto catalog = codec::decode_value<ControlCatalog>(*doc, options);
  if (!catalog) return refuse(catalog.error());
  codec::Ctx ctx(options);
  // Runs after decoding, so an error found by the records is reported first. It goes over the
  // parsed document because the decoded records no longer hold keys that no field reads.
  if (auto repeated = refuse_repeated_keys(*doc, ctx); !repeated) return refuse(repeated.error());
  // The return type is a Result, not the decoded type, so the move is spelled out to avoid copying
  // the whole tree.
  return std::move(*catalog);
}

const ControlCatalog& control_catalog() {
  // Never freed: users hold references for the life of the process, exit included.
  static const ControlCatalog* catalog = nullptr;
  static std::once_flag once;
  // Threads that arrive during the first call wait here until the pointer is set, so the
  // dereference below never meets null.
  std::call_once(once, [] {
    auto parsed = parse_control_catalog(control_catalog_text());
    if (!parsed) {
      // Only a defective built-in text gets here.
      std::fprintf(stderr, "control_catalog.json is valid JSON: %s\n",
                   parsed.error().detail.c_str());
      // The function returns a reference and has no way to report an error, so it cannot go on
      // without a catalog.
      std::abort();
    }
    catalog = new ControlCatalog(std::move(*parsed));
  });
  return *catalog;
}

// The result is the bare array of tabs, without an enclosing "tabs" object. Tabs, groups and
// controls keep the catalog's order.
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
      // Moved once complete, which spares a copy of all the controls beneath it.
      tab["groups"].push_back(std::move(group));
    }
    view.push_back(std::move(tab));
  }
  return view;
}

// Builds the view anew on each call and writes it compactly, without line breaks or indentation.
std::string control_catalog_view_text() { return catalog_view(control_catalog()).dump(); }

}  // namespace input_keyboard::action_map
