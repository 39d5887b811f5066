// Train identity from the typed dashboard, and the facts of the built-in record that matches it.
#include "engine/dmi/stages.hpp"

namespace engine::dmi {

namespace {

// Returns an empty string for absent player info, a missing key and a value that is not text
// alike. A caller that must tell these apart has to look at the JSON itself, as route_name does.
std::string player_info_text(const DashboardSnapshot& snapshot, std::string_view key) {
  const auto& info = snapshot.feed.player_info;
  if (!info || !info->value.is_object()) return {};
  const auto it = info->value.find(key);
  if (it == info->value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// With "routeName" null and "currentRouteName" set, the result is empty; the second key is read
// only when the first is absent.
std::string route_name(const DashboardSnapshot& snapshot) {
  const auto& info = snapshot.feed.player_info;
  if (!info || !info->value.is_object()) return {};
  // A "routeName" that is present decides, even when it holds no text.
  if (info->value.contains("routeName")) return player_info_text(snapshot, "routeName");
  return player_info_text(snapshot, "currentRouteName");
}

}  // namespace

// Without a loco its two names are passed as empty strings, so the lookup still runs on route and
// service.
const dmi::DmiMetadataRecord* match_metadata_record(const dmi::DmiMetadataSet& store,
                                                    const DashboardSnapshot& snapshot) {
  const std::string object_class = snapshot.loco ? snapshot.loco->object_class : std::string();
  const std::string friendly = snapshot.loco ? snapshot.loco->friendly_name : std::string();
  const std::string service = player_info_text(snapshot, "currentServiceName");
  const std::string route = route_name(snapshot);
  // The order is object class, friendly name, route, service. All four are strings, so swapping
  // two of them would still compile.
  return dmi::find_matching_record(store, dmi::TrainNames{object_class, friendly, route, service});
}

// Both pointers may be null. The store's diagnostics are reported even when no record matched,
// while id and citations need a match.
dmi::DmiFacts facts_part(const dmi::DmiMetadataSet* store, const dmi::DmiMetadataRecord* matched) {
  dmi::DmiFacts f;
  // Stamps Confirmed without looking at the fact, so each caller must test the fact's confidence
  // first, as both uses below do.
  const auto confirmed = [](const dmi::DmiTextFact& fact) {
    EndpointText t;
    t.value = fact.value;
    t.source = ValueSource::BundledMetadata;
    t.confidence = Confidence::Confirmed;
    return t;
  };
  if (store) f.metadata_diagnostics = store->diagnostics;
  if (!matched) return f;
  f.matched_metadata_id = matched->id;
  f.metadata_citations = matched->citations;
  // Facts of lower confidence are left out altogether rather than passed on with a weaker mark.
  if (matched->facts.etcs_level && matched->facts.etcs_level->confidence == Confidence::Confirmed) {
    f.etcs_level = confirmed(*matched->facts.etcs_level);
  }
  for (const auto& fact : matched->facts.protection_systems) {
    if (fact.confidence == Confidence::Confirmed) f.protection_systems.push_back(confirmed(fact));
  }
  return f;
}

dmi::DmiIdentity identity_part(const DashboardSnapshot& snapshot) {
  const auto& id = snapshot.feed.typed.identity;
  dmi::DmiIdentity out;
  out.service_name = observed_value_from_feed(id.service_name);
  out.player_profile_name = observed_value_from_feed(id.player_profile_name);
  out.driver_id_label = observed_value_from_feed(id.driver_id_label);
  out.current_tile = observed_value_from_feed(id.current_tile);
  out.player_object_class = observed_value_from_feed(id.player_object_class);
  // The loco names used as fallback come from the snapshot's loco entry rather than from a typed
  // reading, so a default reference goes with them.
  const SourceReference none;
  out.current_actor_class = text_value_with_fallback(
      id.current_actor_class,
      snapshot.loco ? std::optional<std::string_view>(snapshot.loco->object_class) : std::nullopt,
      none);
  out.current_actor_name = text_value_with_fallback(
      id.current_actor_name,
      snapshot.loco ? std::optional<std::string_view>(snapshot.loco->friendly_name) : std::nullopt,
      none);
  // Service name first, then actor name, then actor class. The whole observed text is copied, so
  // the identifier keeps the endpoint, age and provenance of the one chosen. The last choice is
  // taken unchecked and may be empty.
  if (out.service_name.value) {
    out.train_identifier = out.service_name;
  } else if (out.current_actor_name.value) {
    out.train_identifier = out.current_actor_name;
  } else {
    out.train_identifier = out.current_actor_class;
  }
  // Latitude and longitude are optional on their own, so one can be present without the other;
  // both carry the metadata of the one geolocation reading.
  const auto& geo = id.geolocation;
  out.geolocation.latitude =
      observed_member<double>(geo, geo.value ? geo.value->latitude : std::nullopt);
  out.geolocation.longitude =
      observed_member<double>(geo, geo.value ? geo.value->longitude : std::nullopt);
  if (id.formation_vehicles.value) {
    const auto& list = id.formation_vehicles;
    for (const auto& v : *list.value) {
      dmi::DmiFormationVehicle vehicle;
      vehicle.index = v.index;
      // Pairs a vehicle's text with a reference built from the list reading and, where the vehicle
      // has one, its own endpoint. Class and name can therefore point to different endpoints.
      const auto text = [&](const std::optional<std::string>& value,
                            const std::optional<std::string>& own_endpoint) {
        const SourceReference ref = observed_value_from_feed_3(
            list, own_endpoint ? std::optional<std::string_view>(*own_endpoint) : std::nullopt);
        ObservedText t;
        t.value = value;
        t.endpoint = ref.endpoint;
        t.observed_at_ms = ref.observed_at_ms;
        t.age_ms = ref.age_ms;
        // Provenance is taken from the list as a whole, even for a text with its own endpoint or
        // with no value.
        t.provenance = list.provenance;
        if (ref.endpoint) {
          t.confidence = ref.confidence;
          t.source = ref.source;
        }
        return t;
      };
      vehicle.object_class = text(v.object_class, v.object_class_source_endpoint);
      vehicle.object_name = text(v.object_name, v.object_name_source_endpoint);
      out.formation_vehicles.push_back(std::move(vehicle));
    }
  }
  out.formation_length_m = observed_number(id.formation_length_m);
  return out;
}

}  // namespace engine::dmi
