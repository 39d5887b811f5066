/*
 * Turns the entries of a read into normalised keys with values, decides which keys an endpoint
 * owns, and tells when repeated empty speed reads call for a rebuild. Nothing is stored here: the
 * streaks and the time of the last rebuild belong to the caller, who must pass the same objects on
 * every read for the count to build up.
 */
#include "tsw_subs/values.hpp"

#include <limits>

#include "tsw_client/paths.hpp"

namespace tsw_subs {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  // The length is tested first, since the subtraction would otherwise wrap and substr would throw.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Gives "A.B.V" for path "A.B" and member "V", but "A.B" for member "B", whose name already ends
// the path. "AB" with "B" becomes "AB.B", as no dot precedes the match.
std::string member_path(const std::string& path, const std::string& name) {
  if (path.empty()) return name;
  // The path must be strictly longer than the name, or the index of the dot below would wrap
  // around.
  if (path.size() > name.size() && ends_with(path, name) &&
      path[path.size() - name.size() - 1] == '.')
    return path;
  return path + "." + name;
}

}  // namespace

ExtractedValues extract_values(const std::vector<SubscriptionEntry>& entries) {
  ExtractedValues out;
  for (const auto& entry : entries) {
    if (!entry.values) continue;
    const auto& values = *entry.values;
    // The dot is looked for in the path as received, before normalising. "Speed" has none, so only
    // its members get keys, such as "Speed.X".
    if (!entry.path.empty() && !values.empty() && entry.path.find('.') != std::string::npos) {
      nlohmann::json whole = values.size() == 1 ? values.begin()->second : nlohmann::json(values);
      out.insert_or_assign(tsw_client::normalize_endpoint_path(entry.path), std::move(whole));
    }
    // Members are written after the whole value so that they can replace it: {"B":1,"C":2} at
    // "A.B" first stores the object, then puts 1 under "A.B".
    for (const auto& [name, value] : values)
      out.insert_or_assign(tsw_client::normalize_endpoint_path(member_path(entry.path, name)),
                           value);
  }
  return out;
}

bool belongs_to_endpoint(std::string_view key, std::string_view endpoint) {
  if (key.size() == endpoint.size()) return key == endpoint;
  return key.size() > endpoint.size() && key.substr(0, endpoint.size()) == endpoint &&
         key[endpoint.size()] == '.';
}

bool belongs_to_any_endpoint(std::string_view key, const std::vector<std::string>& endpoints) {
  for (const auto& endpoint : endpoints)
    if (belongs_to_endpoint(key, endpoint)) return true;
  return false;
}

bool critical_empty_check(std::uint32_t group_id, const SubscriptionEntry& entry,
                          EmptyStreaks& streaks, std::optional<common::MonoInstant>& last_rebuild,
                          common::MonoInstant now) {
  // Unrelated entries leave before the streaks are touched, so they neither count nor break a run.
  if (group_id != kCriticalGroupId || entry.path.empty()) return false;
  std::string path = tsw_client::normalize_endpoint_path(entry.path);
  if (!ascii_iequals(path, kCriticalSpeedPath)) return false;
  bool valid_but_empty = entry.node_valid && (!entry.values || entry.values->empty());
  if (!valid_but_empty) {
    streaks.erase(path);
    return false;
  }
  std::uint32_t& count = streaks[path];
  // Stops at the maximum, because wrapping to 0 would silently restart the count.
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  if (count < kCriticalEmptyReads) return false;
  // Leaves the count standing, so the next empty read after the spacing returns true. A clock
  // reading before the last rebuild skips the spacing.
  if (last_rebuild && now >= *last_rebuild && now - *last_rebuild < kCriticalRebuildSpacing)
    return false;
  // Reporting true uses up the streak, so a caller that ignores it waits for 40 more empty reads.
  count = 0;
  last_rebuild = now;
  return true;
}

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) {
  using T = nlohmann::json::value_t;
  auto is_int = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
  if (is_int(a.type()) && is_int(b.type())) {
    // Compared by value: the reader stores non-negative integers unsigned.
    if (a.is_number_unsigned() && b.is_number_unsigned())
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // The library's is_number_integer is also true for unsigned numbers, hence the extra tests for
    // truly signed ones.
    if (a.is_number_integer() && b.is_number_integer() && !a.is_number_unsigned() &&
        !b.is_number_unsigned())
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    const nlohmann::json& u = a.is_number_unsigned() ? a : b;
    const nlohmann::json& s = a.is_number_unsigned() ? b : a;
    // The sign is checked before the cast, which would turn -1 into the largest unsigned value and
    // let it equal that number.
    return s.get<std::int64_t>() >= 0 &&
           static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::number_float:
      return a.get<double>() == b.get<double>();
    case T::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_equal(a[i], b[i])) return false;
      return true;
    }
    case T::object: {
      if (a.size() != b.size()) return false;
      // Keys are unique and the sizes match, so finding each member of a in b is enough without a
      // second pass.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_equal(it.value(), *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace tsw_subs
