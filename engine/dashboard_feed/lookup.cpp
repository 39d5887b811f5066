#include "engine/dashboard_feed/lookup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/unicode.hpp"

namespace engine::dashboard_feed {

namespace {

constexpr std::string_view kDriverFunction = "CurrentDrivableActor.Function.";
constexpr std::string_view kDriverSlashFunction = "CurrentDrivableActor/Function.";
constexpr std::string_view kFormation = "CurrentFormation/";

void append_compact(std::vector<char>& out, std::string_view key) {
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

FeedValue feed_value(const EndpointValueMap::Entry& e, std::string endpoint,
                     const ReadContext& ctx) {
  return {freshness_of(e.observed_at_ms, ctx.now_ms, ctx.connected), std::move(endpoint),
          *e.value};
}

template <class T>
TypedValue<T> found(const FeedValue& fv, std::optional<T> value) {
  TypedValue<T> out;
  out.source_endpoint = fv.endpoint;
  out.freshness = fv.freshness;
  if (value) {
    out.value = std::move(value);
    out.confidence = Confidence::Confirmed;
    out.provenance = Provenance::Observed;
  }
  return out;
}


// An unsigned 8-bit decimal: an optional "+", then digits only.
std::optional<std::uint8_t> parse_u8(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

template <class Accept>
std::optional<ControlOutput> first_control_output(std::span<const std::string> controls,
                                                  const ReadContext& ctx, Accept accept) {
  for (const std::string& control : controls) {
    for (std::string_view fn : {".Function.GetCurrentOutputValue", ".Function.CalcTargetOutputValue"}) {
      auto fv = lookup_endpoint_value(control + std::string(fn), ctx);
      if (!fv || !accept(fv->freshness)) continue;
      if (auto n = json_value_as_f64(fv->value)) return ControlOutput{std::move(*fv), *n};
    }
  }
  return std::nullopt;
}

}  // namespace

EndpointValueMap::EndpointValueMap(std::unordered_map<std::string, nlohmann::json> values,
                                   std::unordered_map<std::string, std::uint64_t> observed)
    : values_(std::move(values)), observed_(std::move(observed)) {
  index();
}

void EndpointValueMap::index() {
  std::size_t total = 0;
  for (const auto& [key, value] : values_) total += key.size();
  // One buffer for every compact key: the views into it stay valid as it never grows again.
  compact_.reserve(total);
  entries_.reserve(values_.size());
  for (const auto& [key, value] : values_) {
    const std::size_t begin = compact_.size();
    append_compact(compact_, key);
    Entry e;
    e.key = key;
    e.compact = std::string_view(compact_.data() + begin, compact_.size() - begin);
    e.value = &value;
    if (auto it = observed_.find(key); it != observed_.end()) e.observed_at_ms = it->second;
    entries_.push_back(e);
  }
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

const EndpointValueMap::Entry* EndpointValueMap::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

std::span<const EndpointValueMap::Entry> EndpointValueMap::with_prefix(
    std::string_view prefix) const {
  auto first = std::lower_bound(entries_.begin(), entries_.end(), prefix,
                                [](const Entry& e, std::string_view k) { return e.key < k; });
  auto last = first;
  while (last != entries_.end() && starts_with(last->key, prefix)) ++last;
  return {first, last};
}

std::vector<std::string> endpoint_path_variants(std::string_view path) {
  if (starts_with(path, kDriverFunction)) {
    return {std::string(path), replace_all(path, kDriverFunction, kDriverSlashFunction)};
  }
  if (starts_with(path, kDriverSlashFunction)) {
    return {replace_all(path, kDriverSlashFunction, kDriverFunction), std::string(path)};
  }
  if (starts_with(path, kFormation) && path.size() > kFormation.size()) {
    const std::string_view rest = path.substr(kFormation.size());
    if (auto dot = rest.find(".Function."); dot != std::string_view::npos) {
      std::string slashed(kFormation);
      slashed.append(rest.substr(0, dot)).append("/Function.").append(rest.substr(dot + 10));
      return {std::string(path), std::move(slashed)};
    }
    if (auto slash = rest.find("/Function."); slash != std::string_view::npos) {
      std::string dotted(kFormation);
      dotted.append(rest.substr(0, slash)).append(".Function.").append(rest.substr(slash + 10));
      return {std::move(dotted), std::string(path)};
    }
  }
  return {std::string(path)};
}

std::optional<FeedValue> lookup_endpoint_value(std::string_view path, const ReadContext& ctx) {
  const auto variants = endpoint_path_variants(path);
  if (ctx.connected) {
    for (const std::string& variant : variants) {
      const std::string prefix = variant + ".";
      nlohmann::json object = nlohmann::json::object();
      std::optional<std::uint64_t> newest;
      for (const auto& e : ctx.map.with_prefix(prefix)) {
        if (!e.observed_at_ms || age_of(*e.observed_at_ms, ctx.now_ms) > kFreshAgeMs) continue;
        object[std::string(e.key.substr(prefix.size()))] = *e.value;
        newest = std::max(newest.value_or(0), *e.observed_at_ms);
      }
      if (newest) return FeedValue{freshness_of(newest, ctx.now_ms, true), variant, std::move(object)};
    }
  }
  for (const std::string& variant : variants) {
    if (const auto* e = ctx.map.find(variant)) return feed_value(*e, variant, ctx);
  }
  return std::nullopt;
}

std::optional<double> json_number(const nlohmann::json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<bool> json_value_as_bool(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      if (member.is_boolean()) return member.get<bool>();
    }
  }
  return std::nullopt;
}

std::optional<std::string> json_value_as_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      if (member.is_string()) return member.get<std::string>();
    }
  }
  return std::nullopt;
}

std::optional<double> json_value_as_f64(const nlohmann::json& v) {
  if (auto n = json_number(v)) return n;
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      if (auto n = json_number(member)) return n;
    }
  }
  return std::nullopt;
}

std::optional<double> json_number_by_keys(const nlohmann::json& v,
                                          std::initializer_list<std::string_view> keys) {
  if (!v.is_object()) return std::nullopt;
  for (std::string_view k : keys) {
    auto it = v.find(k);
    if (it == v.end()) continue;
    if (auto n = json_number(*it)) return n;
  }
  return std::nullopt;
}

std::optional<std::string> json_text_by_keys(const nlohmann::json& v,
                                             std::initializer_list<std::string_view> keys) {
  if (!v.is_object()) return std::nullopt;
  for (std::string_view k : keys) {
    auto it = v.find(k);
    if (it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> trimmed_text_by_keys(const nlohmann::json& v,
                                                std::initializer_list<std::string_view> keys) {
  if (!v.is_object()) return std::nullopt;
  for (std::string_view k : keys) {
    auto it = v.find(k);
    if (it == v.end() || !it->is_string()) continue;
    std::string_view t = common::trim_white_space(it->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

std::int32_t saturate_to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

std::int32_t round_to_i32(double v) { return saturate_to_i32(std::round(v)); }

TypedValue<HandleValue> read_handle_value(std::string_view path, const ReadContext& ctx) {
  auto fv = lookup_endpoint_value(path, ctx);
  if (!fv) return not_found<HandleValue>(ctx.connected);
  std::optional<HandleValue> value;
  if (fv->value.is_object() && !fv->value.empty()) {
    HandleValue h;
    h.handle_position = json_number_by_keys(fv->value, {"HandlePosition"});
    if (auto it = fv->value.find("IsActive"); it != fv->value.end() && it->is_boolean()) {
      h.is_active = it->get<bool>();
    }
    if (h.handle_position || h.is_active) value = h;
  }
  return found(*fv, std::move(value));
}

TypedValue<std::string> read_text_value(std::string_view path, const ReadContext& ctx) {
  auto fv = lookup_endpoint_value(path, ctx);
  if (!fv) return not_found<std::string>(ctx.connected);
  return found(*fv, json_value_as_text(fv->value));
}

TypedValue<std::int32_t> read_notch_value(std::string_view path, const ReadContext& ctx) {
  auto fv = lookup_endpoint_value(path, ctx);
  if (!fv) return not_found<std::int32_t>(ctx.connected);
  std::optional<std::int32_t> notch;
  if (auto n = json_value_as_f64(fv->value)) notch = round_to_i32(*n);
  return found(*fv, notch);
}

TypedValue<std::string> read_player_profile_name(const ReadContext& ctx) {
  auto fv = lookup_endpoint_value("DriverAid.PlayerInfo", ctx);
  if (!fv) return not_found<std::string>(ctx.connected);
  return found(*fv,
               trimmed_text_by_keys(fv->value, {"playerProfileName", "playerProfile", "profileName"}));
}

std::optional<std::uint8_t> current_formation_key(std::string_view key) {
  if (key.size() <= 16 || !starts_with(key, kFormation)) return std::nullopt;
  std::string_view segment = key.substr(kFormation.size());
  segment = segment.substr(0, segment.find_first_of("./"));
  return parse_u8(segment);
}

std::vector<std::uint8_t> formation_vehicle_indices(const EndpointValueMap& map) {
  std::vector<std::uint8_t> out;
  // The formation's keys are one range of the sorted map.
  for (const auto& e : map.with_prefix(kFormation)) {
    if (auto index = current_formation_key(e.key)) out.push_back(*index);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<ControlOutput> first_control_output_fresh(std::span<const std::string> controls,
                                                        const ReadContext& ctx) {
  return first_control_output(controls, ctx, [](const Freshness& f) { return is_fresh(f); });
}

std::optional<ControlOutput> first_control_output_not_stale(
    std::span<const std::string> controls, const ReadContext& ctx) {
  return first_control_output(controls, ctx, [](const Freshness& f) { return !is_stale(f); });
}

std::optional<FeedValue> lookup_numeric_endpoint_value(std::string_view path,
                                                       const ReadContext& ctx) {
  for (const std::string& variant : endpoint_path_variants(path)) {
    if (const auto* e = ctx.map.find(variant)) {
      if (auto x = json_value_as_f64(*e->value)) {
        return FeedValue{freshness_of(e->observed_at_ms, ctx.now_ms, ctx.connected), variant, *x};
      }
    }
    const std::size_t dot = variant.find('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string child = variant + variant.substr(dot);
    if (const auto* e = ctx.map.find(child)) {
      if (auto x = json_value_as_f64(*e->value)) {
        return FeedValue{freshness_of(e->observed_at_ms, ctx.now_ms, ctx.connected), variant, *x};
      }
    }
  }
  return lookup_endpoint_value(path, ctx);
}

std::optional<FeedValue> read_flag_candidates(std::string_view well_known, const ReadContext& ctx,
                                              KeyTest test) {
  std::vector<std::string> candidates = endpoint_path_variants(well_known);
  for (const auto& e : ctx.map.entries()) {
    if (test(e.key, e.compact)) candidates.emplace_back(e.key);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  struct Kept {
    FeedValue feed;
    bool flag;
  };
  std::vector<Kept> kept;
  for (const auto& c : candidates) {
    auto fv = lookup_endpoint_value(c, ctx);
    if (!fv) continue;
    if (auto flag = json_value_as_bool(fv->value)) kept.push_back({std::move(*fv), *flag});
  }
  if (kept.empty()) return std::nullopt;
  using Rule = bool (*)(const Kept&);
  const Rule rules[] = {
      [](const Kept& k) { return is_fresh(k.feed.freshness) && k.flag; },
      [](const Kept& k) { return is_fresh(k.feed.freshness); },
      [](const Kept& k) { return !is_stale(k.feed.freshness) && k.flag; },
      [](const Kept& k) { return !is_stale(k.feed.freshness); },
  };
  for (Rule rule : rules) {
    for (auto& k : kept) {
      if (rule(k)) return std::move(k.feed);
    }
  }
  return std::move(kept.front().feed);
}

bool is_wheel_slip_key(std::string_view, std::string_view c) {
  if (!contains(c, "currentformation") && !contains(c, "currentdrivableactor")) return false;
  if (contains(c, "wheelslip") || contains(c, "slipping")) return true;
  return contains(c, "wheel") && contains(c, "slip");
}

bool is_traction_lock_key(std::string_view, std::string_view c) {
  if (!contains(c, "currentformation") && !contains(c, "currentdrivableactor")) return false;
  if (contains(c, "unlockcontrols")) return false;
  if (contains(c, "tractionlocked") || contains(c, "tractionlock")) return true;
  return contains(c, "traction") && contains(c, "lock");
}

bool is_driver_input_power_handle(std::string_view path, std::string_view suffix) {
  constexpr std::string_view kPrefix = "DriverInput/";
  if (!starts_with(path, kPrefix)) return false;
  std::string_view name = path.substr(kPrefix.size());
  name = name.substr(0, name.find('.'));
  if (!ends_with(path, suffix)) return false;
  std::string lower(name);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  const auto has = [&](std::string_view w) { return contains(lower, w); };
  if (has("brake") && !has("power") && !has("throttle") && !has("traction")) return false;
  return has("master") || has("power") || has("throttle") || has("traction") || has("regulator");
}

}  // namespace engine::dashboard_feed
