// The driver aid's track data: markers, stations and track heights, centimetres to metres.
#include "common/unicode.hpp"
#include "engine/dashboard_feed/readers.hpp"

namespace engine::dashboard_feed {

namespace {

// The pointer reaches into the payload, so it must not outlive it. Null covers a payload that is
// no object, a missing member and a member of another type, while an empty array gives a valid
// pointer. The parsers therefore return no list for the first three and an empty list for the
// last.
const nlohmann::json* array_member(const nlohmann::json& payload, std::string_view name) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(name);
  return it != payload.end() && it->is_array() ? &*it : nullptr;
}

template <class Record>
void distances(Record& r, const nlohmann::json& e) {
  // The centimetre key wins: 12500 becomes 125.0 m. Only without it is distanceToStation read, and
  // that value is taken over unscaled.
  if (auto cm = json_number_by_keys(e, {"distanceToStationCM"})) {
    r.distance_m = *cm / 100.0;
  } else {
    r.distance_m = json_number_by_keys(e, {"distanceToStation"});
  }
  if (auto length = json_number_by_keys(e, {"platformLength"})) {
    // The length is divided by 100 as well, and the payload's own figure is kept beside it: 20000
    // gives 200.0 and a raw 20000.
    r.platform_length_m = *length / 100.0;
    r.platform_length_raw = *length;
  }
}

}  // namespace

std::optional<std::vector<RouteMarker>> parse_driver_aid_markers(const nlohmann::json& payload) {
  const auto* list = array_member(payload, "markers");
  if (!list) return std::nullopt;
  std::vector<RouteMarker> out;
  out.reserve(list->size());
  for (const auto& e : *list) {
    RouteMarker m;
    // An element that is no object still adds a record with default members, so the output has one
    // entry per element, in the payload's order.
    if (e.is_object()) {
      m.label = json_text_by_keys(e, {"markerName", "stationName"});
      m.kind = json_text_by_keys(e, {"markerType"});
      // A match in either text is enough, and then both are replaced, so readers test one kind
      // only.
      const bool neutral = common::normalize_key(m.label.value_or("")) == "ohns" ||
                           common::normalize_key(m.kind.value_or("")) == "ohns";
      if (neutral) {
        m.label = "Neutral section";
        m.kind = "neutral_section";
      }
      distances(m, e);
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<std::vector<RouteStation>> parse_driver_aid_stations(const nlohmann::json& payload) {
  const auto* list = array_member(payload, "stations");
  if (!list) return std::nullopt;
  std::vector<RouteStation> out;
  out.reserve(list->size());
  for (const auto& e : *list) {
    RouteStation s;
    if (e.is_object()) {
      s.name = json_text_by_keys(e, {"stationName", "markerName"});
      distances(s, e);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::vector<TrackProfilePoint>> parse_track_heights(const nlohmann::json& payload) {
  const auto* list = array_member(payload, "trackHeights");
  if (!list) return std::nullopt;
  // Without a numeric player position the reference stays 0, and the distances count from the
  // payload's own origin.
  double reference = 0.0;
  if (auto it = payload.find("lastPlayerPosition"); it != payload.end() && it->is_object()) {
    if (auto d = it->find("distanceToHeight"); d != it->end() && d->is_number()) {
      reference = d->get<double>();
    }
  }
  std::vector<TrackProfilePoint> out;
  out.reserve(list->size());
  for (const auto& e : *list) {
    TrackProfilePoint p;
    if (e.is_object()) {
      if (auto d = json_number_by_keys(e, {"distanceToHeight"})) {
        // Distances are relative to the player: with a reference of 50000, a point at 62000 lies
        // at 120.0 m and one at 45000 at -50.0 m. The raw distance keeps the unshifted figure.
        p.distance_m = (*d - reference) / 100.0;
        p.raw_distance = *d;
      }
      if (auto h = json_number_by_keys(e, {"height"})) p.height_m = *h / 100.0;
      if (auto it = e.find("bTunnelFound"); it != e.end() && it->is_boolean()) {
        p.tunnel = it->get<bool>();
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace engine::dashboard_feed
