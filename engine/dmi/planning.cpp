// The planning area: the lists ahead of the train and the route monitor, one ordered list of
// everything on the line ahead with a revision that changes only when what lies ahead changes.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dmi/route_memory.hpp"
#include "engine/dmi/stages.hpp"

namespace engine::dmi {

using dmi::RouteItemType;
using dmi::RouteMonitorItem;

namespace {

// In metres. Closes the last gradient sector and caps an open-ended tunnel; it equals the largest
// display scale.
constexpr double kHorizon = 32000.0;
const std::vector<double> kScales = {1000, 2000, 4000, 8000, 16000, 32000};

// Refuses NaN, infinities and distances behind the train. Negative zero passes, which is why
// callers add 0.0 before they store a distance.
bool usable(double d) { return std::isfinite(d) && d >= 0.0; }

// Reading rule: values of the limits reading.
EndpointNumber reading_number(const LimitsReading& r, std::optional<double> v) {
  // Endpoint and times are filled in even without a value, so an empty entry still tells which
  // reading it came from; source and confidence then keep their defaults.
  EndpointNumber out;
  out.endpoint = r.endpoint;
  out.observed_at_ms = r.observed_at_ms;
  out.age_ms = r.age_ms;
  if (v) {
    out.value = v;
    out.source = ValueSource::TswApi;
    out.confidence = Confidence::Confirmed;
  }
  return out;
}

// List rule: values of a typed route list.
template <class L>
EndpointNumber list_number(const TypedValue<L>& list, std::optional<double> v) {
  // A value from a list without an endpoint is still passed on with the list's confidence, but its
  // source is Unknown.
  EndpointNumber out;
  out.endpoint = list.source_endpoint;
  out.observed_at_ms = list.freshness.observed_at_ms;
  out.age_ms = list.freshness.age_ms;
  if (v) {
    out.value = v;
    out.source = list.source_endpoint ? ValueSource::TswApi : ValueSource::Unknown;
    out.confidence = list.confidence;
  }
  return out;
}

// Unlike list_number, source and confidence depend on the endpoint alone, so an absent text still
// carries them when the list has an endpoint.
template <class L>
EndpointText list_text(const TypedValue<L>& list, const std::optional<std::string>& v) {
  EndpointText out;
  out.value = v;
  out.endpoint = list.source_endpoint;
  out.observed_at_ms = list.freshness.observed_at_ms;
  out.age_ms = list.freshness.age_ms;
  if (list.source_endpoint) {
    out.source = ValueSource::TswApi;
    out.confidence = list.confidence;
  }
  return out;
}

// Rounds to a whole permille. Anything within half a permille of level becomes a plain 0.0, so
// -0.3 does not turn into a negative zero.
double permille_of(double v) {
  const double r = round_half_away(v);
  return std::abs(v) < 0.5 ? 0.0 : r;
}

// Sorts a gradient into falling, level or rising. Merging uses it so that +1 and -1, only 2 apart,
// stay separate sectors.
int sign_class(double permille) {
  if (std::abs(permille) < 1.0) return 0;
  return permille > 0.0 ? 1 : -1;
}

struct Sector {
  double start = 0.0;
  double end = 0.0;
  double permille = 0.0;
  bool tunnel = false;
};

// Builds sectors in three steps: sort the usable profile points, make a raw sector between
// neighbours plus a lead-in and a tail, then merge neighbours that are nearly alike. The current
// gradient from the limits reading fills in where the profile gives no slope.
void gradient_items(const std::vector<dashboard_feed::TrackProfilePoint>& profile,
                    const std::optional<LimitsReading>& limits,
                    std::vector<RouteMonitorItem>& items) {
  double g = 0.0;
  bool known = false;
  if (limits && limits->gradient && std::isfinite(*limits->gradient)) {
    // Percent to permille: 1.2 becomes 12.
    g = permille_of(*limits->gradient * 10.0);
    known = true;
  }
  struct Point {
    double d;
    double h;
    bool tunnel;
  };
  std::vector<Point> points;
  for (const auto& p : profile) {
    if (!p.distance_m || !p.height_m || !usable(*p.distance_m) || !std::isfinite(*p.height_m))
      continue;
    // Adding 0.0 turns a negative zero into a positive one, so both compare equal in the sort
    // below.
    points.push_back({*p.distance_m + 0.0, *p.height_m, p.tunnel.value_or(false)});
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const Point& a, const Point& b) { return total_less(a.d, b.d); });
  const auto slope = [](const Point& p, const Point& q) {
    // Rise over run in permille: 6 m of height over 500 m gives 12. Callers pass points at least 1
    // m apart, which keeps the divisor away from zero.
    return permille_of((q.h - p.h) / (q.d - p.d) * 1000.0);
  };
  std::vector<Sector> raw;
  if (points.size() < 2) {
    // One point has no slope, so the current gradient is taken to hold up to the horizon. Without
    // a known gradient there is no sector at all.
    if (known) raw.push_back({0.0, kHorizon, g, false});
  } else {
    // The stretch between the train and the first point has no earlier height, so it takes the
    // current gradient, or 0 when that is unknown, and the first point's tunnel flag.
    if (points.front().d > 0.0) raw.push_back({0.0, points.front().d, g, points.front().tunnel});
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      const Point& p = points[i];
      const Point& q = points[i + 1];
      // Points closer than 1 m would give wild slopes from small height differences, so such a
      // pair yields no sector and leaves a short gap.
      if (q.d - p.d >= 1.0) raw.push_back({p.d, q.d, slope(p, q), p.tunnel});
    }
    const Point& last = points.back();
    const Point& before = points[points.size() - 2];
    if (last.d < kHorizon) {
      // Past the last point the final slope is carried on to the horizon; if the last two points
      // are too close for a slope, the current gradient stands in.
      const double t = last.d - before.d >= 1.0 ? slope(before, last) : g;
      raw.push_back({last.d, kHorizon, t, last.tunnel});
    }
  }
  std::vector<Sector> merged;
  for (const Sector& s : raw) {
    if (!std::isfinite(s.start) || !std::isfinite(s.end) || !(s.start < s.end) ||
        !std::isfinite(s.permille)) {
      continue;
    }
    if (!merged.empty()) {
      Sector& m = merged.back();
      // Sectors merge only when they touch, differ by at most 2 permille, share the tunnel flag
      // and have the same sign class. The comparison is with the merged gradient so far, not with
      // the last raw sector.
      if (std::abs(m.end - s.start) < 0.01 && std::abs(m.permille - s.permille) <= 2.0 &&
          m.tunnel == s.tunnel && sign_class(m.permille) == sign_class(s.permille)) {
        const double lm = m.end - m.start;
        const double ls = s.end - s.start;
        // Mean weighted by length: 100 m at 10 and 100 m at 12 become 200 m at 11. The result is
        // rounded again at each merge.
        m.permille = permille_of((s.permille * ls + m.permille * lm) / max_num(lm + ls, 1.0));
        m.end = s.end;
        continue;
      }
    }
    merged.push_back(s);
  }
  for (std::size_t i = 0; i < merged.size(); ++i) {
    const Sector& s = merged[i];
    if (!std::isfinite(s.start) || !std::isfinite(s.end) || !(s.start < s.end) ||
        !std::isfinite(s.permille)) {
      continue;
    }
    RouteMonitorItem item;
    item.id = slug_id("gradient", i, "sector");
    item.type = RouteItemType::GradientSector;
    item.distance_start_m = s.start;
    item.distance_end_m = s.end;
    item.gradient = dmi::RouteItemGradient{s.permille, s.tunnel};
    items.push_back(std::move(item));
  }
}

// Works from the same profile as gradient_items but does not need heights, so a point without one
// still marks a tunnel. Each tunnel point covers the track up to the next point.
void tunnel_items(const std::vector<dashboard_feed::TrackProfilePoint>& profile,
                  std::vector<RouteMonitorItem>& items) {
  struct Point {
    double d;
    bool tunnel;
  };
  std::vector<Point> points;
  for (const auto& p : profile) {
    if (p.distance_m && usable(*p.distance_m))
      points.push_back({*p.distance_m + 0.0, p.tunnel.value_or(false)});
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const Point& a, const Point& b) { return total_less(a.d, b.d); });
  std::vector<std::pair<double, double>> runs;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!points[i].tunnel) continue;
    const double start = points[i].d;
    // A tunnel flag on the last point has no known end, so 2560 m is assumed, cut at the horizon:
    // a start at 31000 ends at 32000.
    const double end = i + 1 < points.size() ? points[i + 1].d : min_num(start + 2560.0, kHorizon);
    // Drops points at the same distance, and a last point at or beyond the horizon.
    if (!(end > start)) continue;
    // Consecutive tunnel points join into one run, so a tunnel sampled at many points shows as a
    // single item.
    if (!runs.empty() && std::abs(start - runs.back().second) <= 0.01) {
      runs.back().second = end;
    } else {
      runs.emplace_back(start, end);
    }
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    RouteMonitorItem item;
    item.id = slug_id("tunnel", i, "sector");
    item.type = RouteItemType::TunnelSector;
    item.distance_start_m = runs[i].first;
    item.distance_end_m = runs[i].second;
    items.push_back(std::move(item));
  }
}

RouteMonitorItem point_item(std::string id, RouteItemType type, double d) {
  RouteMonitorItem item;
  item.id = std::move(id);
  item.type = type;
  item.distance_start_m = d;
  item.distance_end_m = d;
  return item;
}

// The given distance is the far end of the platform: at 300 m with a length of 200 m it spans 100
// to 300. At 50 m the start is held at 0, while the stored length stays 200.
RouteMonitorItem platform_item(std::string id, double d, double length,
                               const std::optional<std::string>& label) {
  RouteMonitorItem item = point_item(std::move(id), RouteItemType::Platform, d);
  item.distance_start_m = max_num(0.0, d - length);
  item.platform = dmi::RouteItemPlatform{label, length};
  return item;
}

// SipHash-1-3 with a zero key: one compression round per block, three at the end.
class SipHash13 {
 public:
  // Packs bytes into 64-bit blocks, lowest byte first, and carries an incomplete block in tail_ to
  // the next call. How the input is split over calls therefore does not affect the hash.
  void write(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      tail_ |= static_cast<std::uint64_t>(p[i]) << (8 * fill_);
      ++length_;
      if (++fill_ == 8) {
        block(tail_);
        tail_ = 0;
        fill_ = 0;
      }
    }
  }
  void write_u64(std::uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    write(b, 8);
  }
  void write_i64(std::int64_t v) { write_u64(static_cast<std::uint64_t>(v)); }
  // The closing 0xFF byte cannot occur in UTF-8 text, so "ab" then "c" hashes differently from "a"
  // then "bc".
  void write_text(std::string_view s) {
    write(s.data(), s.size());
    const unsigned char end = 0xFF;
    write(&end, 1);
  }
  // The last block holds the up to seven left-over bytes, with the low byte of the total length on
  // top. This alters the state, so call it once, after all writes.
  std::uint64_t finish() {
    const std::uint64_t b = (static_cast<std::uint64_t>(length_ & 0xFF) << 56) | tail_;
    block(b);
    v2_ ^= 0xFF;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void block(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};

// The enum's numeric values enter the hash, so reordering RouteItemType changes the revisions.
std::uint64_t type_index(RouteItemType t) { return static_cast<std::uint64_t>(t); }

}  // namespace

// Hashes ids, kinds and contents in list order, but no distances, so items merely coming closer do
// not change the revision by themselves. The same items in another order give another revision, so
// the list must be sorted first.
std::string route_monitor_revision(const std::vector<RouteMonitorItem>& items) {
  SipHash13 h;
  const auto optional_text = [&](const std::optional<std::string>& t) {
    // The leading 1 or 0 keeps an absent text apart from an empty one.
    h.write_u64(t ? 1 : 0);
    if (t) h.write_text(*t);
  };
  for (const auto& item : items) {
    h.write_text(item.id);
    h.write_u64(type_index(item.type));
    // Numbers are hashed in whole hundredths, so tiny float differences vanish: 80.004 and 80 both
    // count as 8000.
    if (item.speed_limit)
      h.write_i64(saturating_i64(round_half_away(item.speed_limit->kph * 100.0)));
    if (item.signal) h.write_text(item.signal->aspect);
    if (item.marker) {
      optional_text(item.marker->label);
      optional_text(item.marker->kind);
    }
    if (item.station) optional_text(item.station->name);
    if (item.platform) {
      optional_text(item.platform->label);
      h.write_i64(saturating_i64(round_half_away(item.platform->length_m * 100.0)));
    }
    if (item.gradient) {
      h.write_i64(saturating_i64(round_half_away(item.gradient->permille * 100.0)));
      const unsigned char tunnel = item.gradient->tunnel ? 1 : 0;
      h.write(&tunnel, 1);
    }
    if (item.brake_marker) h.write_text(item.brake_marker->reason);
  }
  return fmt::format("{:016x}", h.finish());
}

// Fills two views from the same sources: the plain lists, which keep every entry with its origin
// and age, and the route monitor items, which leave out entries without a usable distance. Without
// a limits reading there are no limits, signals or brake markers, but the typed route lists still
// count.
dmi::DmiPlanning planning_part(const DashboardSnapshot& snapshot,
                               const std::optional<LimitsReading>& limits, const Supervision& s) {
  const auto& route = snapshot.feed.typed.route;
  dmi::DmiPlanning p;
  std::vector<RouteMonitorItem> items;
  if (limits) {
    p.gradient_percent = reading_number(*limits, limits->gradient);
    for (const auto& e : limits->speed_limits) {
      p.speed_restrictions.push_back(
          {reading_number(*limits, e.speed_kph), reading_number(*limits, e.distance_m)});
    }
    for (const auto& e : limits->signals) {
      EndpointText aspect;
      aspect.value = e.aspect;
      aspect.endpoint = limits->endpoint;
      aspect.observed_at_ms = limits->observed_at_ms;
      aspect.age_ms = limits->age_ms;
      aspect.source = ValueSource::TswApi;
      aspect.confidence = Confidence::Confirmed;
      p.signals.push_back({std::move(aspect), reading_number(*limits, e.distance_m)});
    }
    for (std::size_t i = 0; i < limits->speed_limits.size(); ++i) {
      // The id uses the position in the source list, not among the accepted items, so a skipped
      // entry does not renumber those after it.
      const auto& e = limits->speed_limits[i];
      if (!usable(e.distance_m) || !std::isfinite(e.speed_kph)) continue;
      RouteMonitorItem item =
          point_item(slug_id("speed-limit", i,
                             fmt::format("{}", saturating_i64(round_half_away(e.speed_kph)))),
                     RouteItemType::SpeedLimit, e.distance_m);
      item.speed_limit = dmi::RouteItemSpeedLimit{e.speed_kph};
      items.push_back(std::move(item));
    }
    for (std::size_t i = 0; i < limits->signals.size(); ++i) {
      const auto& e = limits->signals[i];
      if (!usable(e.distance_m)) continue;
      RouteMonitorItem item =
          point_item(slug_id("signal", i, e.aspect), RouteItemType::Signal, e.distance_m);
      item.signal = dmi::RouteItemSignal{e.aspect};
      items.push_back(std::move(item));
    }
  }

  const auto& markers = route.route_markers;
  if (markers.value) {
    for (std::size_t i = 0; i < markers.value->size(); ++i) {
      const auto& m = (*markers.value)[i];
      p.markers.push_back({list_text(markers, m.label), list_text(markers, m.kind),
                           list_number(markers, m.distance_m),
                           list_number(markers, m.platform_length_m), m.platform_length_raw});
      // From here on only the route monitor is concerned; the plain list above has already taken
      // the marker.
      if (!m.distance_m || !usable(*m.distance_m)) continue;
      const double d = *m.distance_m + 0.0;
      RouteMonitorItem item = point_item(slug_id("marker", i,
                                                 m.label  ? *m.label
                                                 : m.kind ? *m.kind
                                                          : std::string("marker")),
                                         RouteItemType::RouteMarker, d);
      item.marker = dmi::RouteItemMarker{m.label, m.kind};
      items.push_back(std::move(item));
      // A marker with a positive length yields a second item, the platform, whose far end lies at
      // the marker.
      if (m.platform_length_m && std::isfinite(*m.platform_length_m) &&
          *m.platform_length_m > 0.0) {
        items.push_back(
            platform_item(slug_id("marker-platform", i, m.label ? *m.label : "platform"), d,
                          *m.platform_length_m, m.label));
      }
    }
  }
  const auto& stations = route.stations;
  if (stations.value) {
    for (std::size_t i = 0; i < stations.value->size(); ++i) {
      const auto& st = (*stations.value)[i];
      p.stations.push_back({list_text(stations, st.name), list_number(stations, st.distance_m),
                            list_number(stations, st.platform_length_m), st.platform_length_raw});
      if (!st.distance_m || !usable(*st.distance_m)) continue;
      const double d = *st.distance_m + 0.0;
      RouteMonitorItem item = point_item(slug_id("station", i, st.name ? *st.name : "station"),
                                         RouteItemType::Station, d);
      item.station = dmi::RouteItemStation{st.name};
      items.push_back(std::move(item));
      if (st.platform_length_m && std::isfinite(*st.platform_length_m) &&
          *st.platform_length_m > 0.0) {
        items.push_back(
            platform_item(slug_id("station-platform", i, st.name ? *st.name : "platform"), d,
                          *st.platform_length_m, st.name));
      }
    }
  }
  const auto& profile = route.track_profile;
  // A shared empty list lets points bind by reference in both cases, without copying the profile.
  static const std::vector<dashboard_feed::TrackProfilePoint> kNoPoints;
  const auto& points = profile.value ? *profile.value : kNoPoints;
  for (const auto& pt : points) {
    p.track_profile.push_back({list_number(profile, pt.distance_m), pt.raw_distance,
                               list_number(profile, pt.height_m), pt.tunnel.value_or(false)});
  }
  gradient_items(points, limits, items);
  tunnel_items(points, items);

  if (limits) {
    std::vector<BrakingTarget> targets;
    // An unknown speed is passed on as absent, not as 0, so that it is not taken for a standing
    // train.
    const std::optional<double> v = s.speed_known ? std::optional<double>(s.v) : std::nullopt;
    if (limits->next_limit_kph && limits->next_limit_distance_m) {
      push_braking_target(targets, *limits->next_limit_kph, *limits->next_limit_distance_m,
                          TargetKind::SpeedLimit,
                          formula_label(s.profile.kind, TargetKind::SpeedLimit), v, s.p, s.profile);
    }
    if (const auto stop = stop_signal_distance(*limits)) {
      push_braking_target(targets, 0.0, *stop, TargetKind::StopSignal,
                          formula_label(s.profile.kind, TargetKind::StopSignal), v, s.p, s.profile);
    }
    // Orders targets by where braking starts, then by target distance, then by target speed, so
    // the markers do not depend on the order in which the targets were pushed.
    std::stable_sort(targets.begin(), targets.end(), [](const auto& x, const auto& y) {
      if (x.start_distance_m != y.start_distance_m)
        return total_less(x.start_distance_m, y.start_distance_m);
      if (x.target_distance_m != y.target_distance_m)
        return total_less(x.target_distance_m, y.target_distance_m);
      return total_less(x.target_speed_kph, y.target_speed_kph);
    });
    NextBrakeMarker markers_of(targets);
    while (auto item = markers_of.next()) items.push_back(std::move(*item));
  }

  // Must come before the revision, which depends on the order, and the revision must be taken
  // before the items are moved out below.
  sort_route_items(items);
  p.distance_scale_options_m = kScales;
  p.route_monitor.revision = route_monitor_revision(items);
  p.route_monitor.distance_scale_options_m = kScales;
  p.route_monitor.origin_distance_m = 0.0;
  p.route_monitor.generated_at_ms = snapshot.generated_at_ms;
  p.route_monitor.items = std::move(items);
  return p;
}

}  // namespace engine::dmi
