// Throttle notches, power outputs, doors, handles, and the status labels of DisplayInfo.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "engine/dashboard_feed/readers.hpp"

namespace engine::dashboard_feed {

namespace {

// Listed in order of preference: read_throttle_notches returns the first entry that meets its
// test, so reordering the paths changes which handle wins.
constexpr std::string_view kThrottleNotchPaths[] = {
    "CurrentDrivableActor/Throttle_F.Function.GetCurrentNotchIndex",
    "CurrentDrivableActor/ThrottleAndBrakeHandle.Function.GetCurrentNotchIndex",
    "CurrentDrivableActor/Throttle_B.Function.GetCurrentNotchIndex",
};
constexpr std::string_view kBrakeHandlePaths[] = {
    "CurrentDrivableActor.Function.HUD_GetTrainBrakeHandle",
    "CurrentDrivableActor.Function.HUD_GetElectricBrakeHandle",
    "CurrentDrivableActor.Function.HUD_GetLocomotiveBrakeHandle",
};

// Selects the freshness test for the pass. A reading that is neither fresh nor stale counts in
// neither pass.
bool counts_in_pass(const Freshness& f, bool stale_pass) {
  return stale_pass ? is_stale(f) : is_fresh(f);
}

// Plain decimal of a whole number held in a double.
std::string whole_text(double v) {
  // Zero is handled apart so that its sign is explicit: -0.0 gives "-0".
  if (v == 0.0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// Converts with saturation, because casting a NaN or an out-of-range double to an integer is
// undefined in C++. NaN becomes 0, and halves round away from zero, so 2.5 gives 3 and -2.5 gives
// -3.
std::int64_t round_to_i64(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The bound is 2^63, one above the largest int64. That maximum has no exact double, hence the
  // comparison with >= against the next power of two.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}
// Truncating first leaves the rounding nothing to do, so this only borrows the NaN and range
// handling: 3.9 gives 3.
std::int64_t trunc_to_i64(double v) { return round_to_i64(std::trunc(v)); }

// Three decimals, then trailing zeros and a trailing point removed.
std::string three_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The zero loop stops at the point, so zeros of the whole part survive: "100.000" becomes "100."
  // and then "100", while "0.500" becomes "0.5".
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative such as -0.0004 prints as "-0.000" and is trimmed to "-0"; the sign is dropped
  // here.
  if (s == "-0") s = "0";
  return s;
}

// One answer of a control function: the feed value goes out with the label, the number is used for
// range tests and placeholders.
struct ValueRead {
  FeedValue feed;
  double number;
};

// Expands each {placeholder} of a display name from the value v, the range min..max of its named
// value and the other readings in the table. Placeholder names are compared with exact case, and
// one that matches no known name falls to the general rule at the end of the chain.
std::string render_template(std::string_view name, double v, double min, double max,
                            const std::map<std::string, ValueRead, std::less<>>& table) {
  // The sign is dropped here; the brake placeholders that need a minus add it as text. For v =
  // -3.25: a = 3.25, w = 3, f = 25, W = 3 and P100 = 325.
  const double a = std::fabs(v);
  const double w = std::trunc(a);
  const double f = (a - w) * 100.0;
  const std::int64_t W = trunc_to_i64(a);
  // Ft cuts and Fr rounds the same fraction: 0.756 gives 75 and 76.
  const std::int64_t Ft = trunc_to_i64(f);
  const std::int64_t Fr = round_to_i64(f);
  const std::int64_t P100 = round_to_i64(a * 100.0);
  // Only a range inside -1..1 is used for scaling, and it must have a real width, since max - min
  // is the divisor below.
  const bool normalisable =
      max <= 1.0 && min >= -1.0 && std::fabs(max - min) > 2.220446049250313e-16;
  const auto limit = [](std::int64_t x) { return std::clamp<std::int64_t>(x, 0, 100); };
  // Power counts up from min and brake counts down from max. In the range -1..0, v = -0.4 gives 60
  // for power and 40 for brake. Without a usable range the magnitude is taken as a fraction, and
  // both results are limited to 0..100.
  const std::int64_t power_pct =
      limit(round_to_i64((normalisable ? (v - min) / (max - min) : a) * 100.0));
  const std::int64_t brake_pct =
      limit(round_to_i64((normalisable ? (max - v) / (max - min) : a) * 100.0));
  const auto pct = [](std::int64_t x) { return std::to_string(x) + "%"; };

  std::string out;
  std::size_t pos = 0;
  // Each round copies the literal text before a brace and then one replacement. Replacements go to
  // the output only, so a brace inside one is not expanded again.
  while (pos < name.size()) {
    const std::size_t open = name.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(name.substr(pos));
      break;
    }
    out.append(name.substr(pos, open - pos));
    const std::size_t close = name.find('}', open);
    // An opening brace without a partner is not an error: it and the rest of the text are copied
    // unchanged.
    if (close == std::string_view::npos) {
      out.append(name.substr(open));
      break;
    }
    const std::string_view ph = name.substr(open + 1, close - open - 1);
    if (ph == "%") {
      out += pct(P100);
    } else if (ph == "Power") {
      out += pct(power_pct);
    } else if (ph == "Brake" || ph == "EBrake") {
      out += pct(brake_pct);
    } else if (ph == "PowerPercent") {
      // Values above 1 are taken as a share of the range's upper end: 3 with max 4 gives "75%".
      // Other cases show the truncated fraction.
      out += (a > 1 && max > 1) ? pct(round_to_i64(a / max * 100.0)) : pct(Ft);
    } else if (ph == "BrakePercent") {
      // The minus is plain text, as the quotient is made positive first: -2 with min -4 gives
      // "-50%".
      out +=
          (a > 1 && min < -1) ? "-" + pct(round_to_i64(std::fabs(v / min) * 100.0)) : "-" + pct(Ft);
    } else if (ph == "PowerPos" || ph == "PowerNumber" || ph == "PowerDisplay" ||
               ph == "BrakeDisplay") {
      out += std::to_string(W);
    } else if (ph == "BrakeNumber") {
      out += "-" + std::to_string(W);
    } else if (ph == "PowerZ") {
      // Prefers the normalised output if the control answered it, whatever source the label itself
      // uses. The result has no percent sign: 0.6 gives "60".
      auto it = table.find("OutputNormalised");
      out += it != table.end() ? std::to_string(round_to_i64(it->second.number * 100.0))
                               : std::to_string(Fr);
    } else if (ph == "DisplayPowerMU") {
      out += pct(Fr);
    } else if (a - w < 0.01) {
      // General rule for the remaining names, including an empty one: a nearly whole value prints
      // as a number (3.005 gives "3"), 0.4 prints as "40%", and above 1 only the fraction is
      // shown, so 3.4 also gives "40%".
      out += std::to_string(W);
    } else if (a <= 1) {
      out += pct(P100);
    } else {
      out += pct(Fr);
    }
    pos = close + 1;
  }
  return out;
}

}  // namespace

// Picks one notch reading in three steps: a fresh one off zero, then any fresh one, then one that
// is at least not stale. If Throttle_F is at 0 and Throttle_B at 3, both fresh, Throttle_B is
// returned although it is listed later. Stale readings are never returned.
std::optional<FeedValue> read_throttle_notches(const ReadContext& ctx) {
  std::vector<FeedValue> kept;
  // Runs parallel to kept: both grow together, so index i names the same reading in each.
  std::vector<double> numbers;
  for (std::string_view path : kThrottleNotchPaths) {
    auto fv = find_endpoint_value(path, ctx);
    if (!fv) continue;
    auto n = json_value_as_f64(fv->value());
    if (!n) continue;
    kept.push_back(fv->to_feed());
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (is_fresh(kept[i].freshness) && round_to_i32(numbers[i]) != 0) return kept[i];
  }
  for (const auto& fv : kept) {
    if (is_fresh(fv.freshness)) return fv;
  }
  for (const auto& fv : kept) {
    if (!is_stale(fv.freshness)) return fv;
  }
  return std::nullopt;
}

// Collects the readable power handles first and chooses afterwards, so that a fresh handle late in
// key order still beats an earlier one that is not fresh.
TypedValue<double> read_driver_input_power_output(const ReadContext& ctx) {
  constexpr std::string_view kSuffix = ".Function.GetNormalisedOutputValue";
  std::vector<std::pair<FoundValue, double>> readable;
  // DriverInput keys are one range of the sorted map; the walk visits them in byte order.
  for (const auto& e : ctx.map.with_prefix("DriverInput/")) {
    if (!is_driver_input_power_handle(e.key, kSuffix)) continue;
    auto fv = find_endpoint_value(e.key, ctx);
    if (!fv) continue;
    if (auto n = json_value_as_f64(fv->value())) readable.emplace_back(std::move(*fv), *n);
  }
  for (bool second : {false, true}) {
    for (auto& [fv, n] : readable) {
      // The first pass takes only fresh readings; the second takes whatever is not stale. If
      // nothing qualifies, the caller gets the not-found record.
      if (second ? is_stale(fv.freshness) : !is_fresh(fv.freshness)) continue;
      TypedValue<double> out;
      out.value = n;
      out.source_endpoint = std::string(fv.endpoint);
      out.freshness = fv.freshness;
      out.confidence = Confidence::Confirmed;
      out.provenance = Provenance::Observed;
      return out;
    }
  }
  return not_found<double>(ctx.connected);
}

TypedValue<PassengerDoorValue> read_passenger_door(std::uint8_t vehicle_index, DoorSide side,
                                                   std::string_view path, const ReadContext& ctx) {
  auto fv = find_endpoint_value(path, ctx);
  if (!fv) return not_found<PassengerDoorValue>(ctx.connected);
  TypedValue<PassengerDoorValue> out;
  out.source_endpoint = std::string(fv->endpoint);
  out.freshness = fv->freshness;
  // An answer that is no number still reports its endpoint and freshness, but the record then
  // carries no value.
  if (auto x = json_value_as_f64(fv->value())) {
    // The raw number is kept beside the flag, which turns true at 0.5: 0.49 gives false, 0.5 gives
    // true.
    out.value = PassengerDoorValue{vehicle_index, side, *x, *x >= 0.5};
    out.confidence = Confidence::Confirmed;
    out.provenance = Provenance::Observed;
  }
  return out;
}

// Each field is optional by itself; the answer is rejected only when none of the three could be
// read.
std::optional<PowerHandleValue> parse_power_handle(const nlohmann::json& answer) {
  PowerHandleValue v;
  v.power = json_number_by_keys(answer, {"Power"});
  if (answer.is_object() && !answer.empty()) {
    // The type is checked first because get<bool> throws on a JSON value that is not a boolean.
    // Such a field is left unset.
    if (auto it = answer.find("IsActive"); it != answer.end() && it->is_boolean()) {
      v.is_active = it->get<bool>();
    }
    if (auto it = answer.find("IsNegative"); it != answer.end() && it->is_boolean()) {
      v.is_negative = it->get<bool>();
    }
  }
  if (!v.power && !v.is_active && !v.is_negative) return std::nullopt;
  return v;
}

// Gives the sign for a force whose own sign is not conclusive: -1 for braking, otherwise the
// direction of the power handle. Brake handles are asked first, so an applied brake wins over an
// open throttle. Nothing is returned when no handle is moved in this pass.
std::optional<double> read_effort_direction(const ReadContext& ctx, bool stale_pass) {
  for (std::string_view path : kBrakeHandlePaths) {
    auto fv = find_endpoint_value(path, ctx);
    if (!fv || !counts_in_pass(fv->freshness, stale_pass)) continue;
    const nlohmann::json& answer = fv->value();
    if (!answer.is_object() || answer.empty()) continue;
    const auto position = json_number_by_keys(answer, {"HandlePosition"});
    std::optional<bool> active;
    if (auto it = answer.find("IsActive"); it != answer.end() && it->is_boolean()) {
      active = it->get<bool>();
    }
    // A missing IsActive counts as active, and positions up to 0.05 count as released. A handle at
    // 0.3 without the flag gives -1.
    if (position && active.value_or(true) && std::fabs(*position) > 0.05) return -1.0;
  }
  auto fv = find_endpoint_value("CurrentDrivableActor.Function.HUD_GetPowerHandle", ctx);
  if (fv && counts_in_pass(fv->freshness, stale_pass)) {
    if (auto handle = parse_power_handle(fv->value())) {
      if (handle->power && std::fabs(*handle->power) > 0.05 && handle->is_active.value_or(true)) {
        return handle->is_negative.value_or(false) ? -1.0 : 1.0;
      }
    }
  }
  return std::nullopt;
}

TypedValue<PowerDisplayValue> percent_power_display(std::optional<std::string> source,
                                                    Freshness freshness, Confidence confidence,
                                                    Provenance provenance, double x) {
  // Magnitudes up to 1.5 are read as fractions, larger ones as percent already: 0.42 and 42 both
  // give "42%", and -0.3 gives "-30%". The limit lies above 1 so that a slight overrun is still
  // scaled.
  const double p = std::round(std::fabs(x) <= 1.5 ? x * 100.0 : x);
  TypedValue<PowerDisplayValue> out;
  out.value = PowerDisplayValue{PowerDisplayMode::Percent, p, whole_text(p) + "%"};
  out.source_endpoint = std::move(source);
  out.freshness = freshness;
  out.confidence = confidence;
  out.provenance = provenance;
  return out;
}

// Has no effort value, but keeps the endpoint and freshness of a lookup that did find something,
// so the reader can tell what was asked.
TypedValue<EffortValue> unavailable_effort_value(const std::optional<FeedValue>& lookup,
                                                 bool connected) {
  TypedValue<EffortValue> out = not_found<EffortValue>(connected);
  if (lookup) {
    out.freshness = lookup->freshness;
    out.source_endpoint = lookup->endpoint;
  }
  return out;
}

void push_freshness_reason(std::vector<std::string>& reasons, std::string_view label,
                           FreshnessState state, const std::optional<std::string>& endpoint,
                           bool value_present) {
  // A missing value gives no reason even when its state is stale; only a value that is present and
  // old is worth explaining.
  if (!value_present || state != FreshnessState::Stale) return;
  std::string text(label);
  if (endpoint) text += ": " + *endpoint;
  reasons.push_back(std::move(text));
}

// Returns the first candidate that has both a number and an observation time, so the order of the
// span is the order of preference.
std::optional<CandidateSpeed> candidate_speed_kph(std::span<const FeedValue> candidates) {
  for (const FeedValue& c : candidates) {
    auto x = json_value_as_f64(c.value);
    if (!x) continue;
    bool kph = false;
    for (std::string_view w :
         {"GetCurrentSpeed", "SpeedKPH", "VelocityKPH", "CurrentSpeedKPH", "AbsoluteSpeedKPH"}) {
      // The unit is inferred from the endpoint name. Names without one of these words are taken as
      // metres per second: 10 becomes 36 km/h.
      if (contains(c.endpoint, w)) {
        kph = true;
        break;
      }
    }
    const double speed = kph ? *x : *x * 3.6;
    // speed_history subtracts observation times, so a reading without one is of no use and the
    // next candidate is tried.
    if (!c.freshness.observed_at_ms) continue;
    return CandidateSpeed{std::fabs(speed), *c.freshness.observed_at_ms, c.freshness.age_ms};
  }
  return std::nullopt;
}

// Turns a control's current value into the text that its DisplayInfo assigns to it. The answer in
// the feed is preferred, and the copy held in the control is used if that is absent or does not
// parse.
std::optional<ControlLabel> control_value_label(const DirectControl& control,
                                                const ReadContext& ctx) {
  std::optional<dispatcher::DisplayInfo> info;
  if (auto fv = find_endpoint_value(PathText{control.path, ".Property.DisplayInfo"}, ctx)) {
    info = dispatcher::parse_display_info(control.path, fv->value());
  }
  if (!info) info = control.display_info;
  if (!info) return std::nullopt;

  std::map<std::string, ValueRead, std::less<>> table;
  std::vector<std::string_view> sources;
  sources.push_back(info->value_source);
  for (const auto& nv : info->named_values) sources.push_back(nv.value_source);
  // The normalised functions are read for every control, because a {PowerZ} placeholder looks up
  // OutputNormalised even when no named value refers to it.
  sources.push_back("OutputNormalised");
  sources.push_back("InputNormalised");
  for (std::string_view name : sources) {
    // Several named values often share a source; one that is already read is not looked up again.
    if (table.count(name)) continue;
    auto function = dispatcher::value_function_name(name);
    if (!function) continue;
    auto fv = find_endpoint_value(PathText{control.path, ".Function.", *function}, ctx);
    if (!fv) continue;
    const nlohmann::json& answer = fv->value();
    // The function may answer with a bare number or with an object that holds it under
    // ReturnValue.
    std::optional<double> number = json_number(answer);
    if (!number && answer.is_object()) {
      if (auto it = answer.find("ReturnValue"); it != answer.end()) number = json_number(*it);
    }
    if (!number) continue;
    table.emplace(std::string(name), ValueRead{fv->to_feed(), *number});
  }

  // The first named value whose range contains the reading wins, both ends included. Where ranges
  // touch or overlap, the order in DisplayInfo decides.
  for (const auto& nv : info->named_values) {
    auto it = table.find(nv.value_source);
    if (it == table.end()) continue;
    const double v = it->second.number;
    if (v < nv.min || v > nv.max) continue;
    std::string label = nv.display_name;
    if (nv.display_name_is_format_string || contains(nv.display_name, "{")) {
      label = render_template(nv.display_name, v, nv.min, nv.max, table);
    }
    return ControlLabel{it->second.feed, std::move(label)};
  }
  // No named range matched, so the main source is shown as a number, for example "0.5".
  if (auto it = table.find(info->value_source); it != table.end()) {
    return ControlLabel{it->second.feed, three_decimals(it->second.number)};
  }
  return std::nullopt;
}

// Gathers the labels of all controls in the given roles, in role order, then applies the same two
// passes as the power output: a fresh label first, then one that is not stale.
TypedValue<std::string> read_control_status(std::initializer_list<std::string_view> roles,
                                            const DirectControlMap& controls,
                                            const ReadContext& ctx) {
  std::vector<ControlLabel> labels;
  for (std::string_view role : roles) {
    auto it = controls.find(role);
    if (it == controls.end()) continue;
    for (const auto& control : it->second) {
      if (auto label = control_value_label(control, ctx)) labels.push_back(std::move(*label));
    }
  }
  for (bool second : {false, true}) {
    for (auto& l : labels) {
      if (second ? is_stale(l.feed.freshness) : !is_fresh(l.feed.freshness)) continue;
      TypedValue<std::string> out;
      out.value = std::move(l.label);
      out.source_endpoint = l.feed.endpoint;
      out.freshness = l.feed.freshness;
      out.confidence = Confidence::Confirmed;
      out.provenance = Provenance::Observed;
      return out;
    }
  }
  return not_found<std::string>(ctx.connected);
}

}  // namespace engine::dashboard_feed
