/*
 * Answers which endpoint names a catalog kind accepts. endpoint_names builds the set, from fixed
 * lists for some kinds and by walking the embedded control catalog for TswCatalog, and
 * endpoint_supported looks one name up in it. Nothing is cached here, so a caller with many names
 * to check does better to fetch the set once.
 */
#include "game_sessions/endpoints.hpp"

#include "game_sessions/stock.hpp"

namespace game_sessions {

void collect_input_identifiers(const nlohmann::json& value, std::set<std::string>& out) {
  if (value.is_array()) {
    for (const auto& item : value) collect_input_identifiers(item, out);
  } else if (value.is_object()) {
    // An object gives its own identifier and is then searched further, so nested ones count too:
    // {"input_identifier":"A","x":[{"input_identifier":"B"},{"input_identifier":3}]} adds A and B
    // and skips the number. Duplicates collapse in the set.
    auto id = value.find("input_identifier");
    if (id != value.end() && id->is_string()) out.insert(id->get<std::string>());
    for (const auto& [key, member] : value.items()) collect_input_identifiers(member, out);
  }
}

common::Result<std::set<std::string>, Error> endpoint_names(EndpointCatalogKind kind) {
  switch (kind) {
    case EndpointCatalogKind::None:
      return std::set<std::string>{};
    case EndpointCatalogKind::TswCatalog: {
      const nlohmann::json& catalog = control_catalog();
      // A catalog that is not an object has no member to find, so it takes end() and fails below.
      // An empty tabs array is no error and gives an empty set.
      auto tabs = catalog.is_object() ? catalog.find("tabs") : catalog.end();
      if (!catalog.is_object() || tabs == catalog.end() || !tabs->is_array()) {
        return common::unexpected(Error::invalid_data("control catalog tabs missing"));
      }
      std::set<std::string> names;
      for (const auto& tab : *tabs) collect_input_identifiers(tab, names);
      return names;
    }
    case EndpointCatalogKind::TscRailDriver:
      return std::set<std::string>{"VirtualThrottle",
                                   "Regulator",
                                   "TrainBrakeControl",
                                   "IndependentBrakeControl",
                                   "DynamicBrake",
                                   "LocoBrake",
                                   "Reverser",
                                   "Horn",
                                   "Bell",
                                   "AWS",
                                   "Sander",
                                   "Headlights",
                                   "Wipers",
                                   "Doors"};
    // Numbers are compared as text, so "7" matches and "07" does not. The list has gaps: 17 and 20
    // to 40 are refused.
    case EndpointCatalogKind::Run8Udp:
      // The function numbers of the controls the Run 8 link drives.
      return std::set<std::string>{"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10",
                                   "11", "12", "13", "14", "15", "16", "18", "19", "41", "42",
                                   "43", "44", "50", "51", "52", "55", "56", "57", "100"};
    case EndpointCatalogKind::OpenRailsHttp:
      return std::set<std::string>{"THROTTLE",      "TRAIN_BRAKE", "INDEPENDENT_BRAKE",
                                   "DYNAMIC_BRAKE", "REVERSER",    "EMERGENCY_BRAKE",
                                   "HORN",          "BELL",        "SANDERS",
                                   "PANTOGRAPH",    "HEADLIGHT",   "WIPERS"};
  }
  // Reached for a value outside the enumerators; it supports no endpoint.
  return std::set<std::string>{};
}

common::Result<bool, Error> endpoint_supported(EndpointCatalogKind kind,
                                               std::string_view endpoint) {
  auto names = endpoint_names(kind);
  if (!names) return common::unexpected(std::move(names).error());
  // False means an unknown name, while an error means the catalog could not be used.
  return names->contains(std::string(endpoint));
}

}  // namespace game_sessions
