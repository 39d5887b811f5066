#include "tsw_client/subscriptions.hpp"

#include <set>

#include "tsw_client/json_reader.hpp"
#include "tsw_client/paths.hpp"

namespace tsw_client {

using json_reader::Field;
using json_reader::Reader;

namespace {

SubscriptionEntry read_entry(Reader& r) {
  SubscriptionEntry entry;
  std::vector<Field> fields{
      {"Path", true, [&](Reader& x) { entry.path = x.string_value(); }},
      {"NodeValid", true, [&](Reader& x) { entry.node_valid = x.bool_value(); }},
      {"Values", false,
       [&](Reader& x) {
         if (x.at_null())
           entry.values.reset();
         else
           entry.values = x.object_map();
       }},
  };
  json_reader::read_record(r, "struct SubscriptionEntry", fields, fields.size());
  return entry;
}

std::vector<SubscriptionEntry> read_entries(Reader& r) {
  std::vector<SubscriptionEntry> entries;
  if (r.at_null()) return entries;
  auto c = r.peek_ws();
  if (!c || *c != '[') r.invalid_type("a sequence");
  r.enter();
  r.eat();
  bool first = true;
  while (r.next_element(first)) entries.push_back(read_entry(r));
  r.array_end();
  r.leave();
  return entries;
}

constexpr const char* kIdKeys[] = {"SubscriptionID", "RequestedSubscriptionID", "Subscription",
                                   "Id", "ID"};
constexpr const char* kListKeys[] = {"Ids", "IDs", "Subscriptions", "SubscriptionIDs",
                                     "ActiveSubscriptions"};

void collect(const nlohmann::json& x, std::set<std::uint32_t>& ids) {
  switch (x.type()) {
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::string:
      if (auto id = json_value_as_u32(x)) ids.insert(*id);
      return;
    case nlohmann::json::value_t::array:
      for (const auto& element : x) collect(element, ids);
      return;
    case nlohmann::json::value_t::object:
      for (const char* key : kIdKeys) {
        auto it = x.find(key);
        if (it != x.end())
          if (auto id = json_value_as_u32(*it)) ids.insert(*id);
      }
      for (const auto& [key, member] : x.items()) {
        // Objects keyed by subscription id.
        if (auto id = json_value_as_u32(nlohmann::json(key))) ids.insert(*id);
        for (const char* list_key : kListKeys)
          if (key == list_key) collect(member, ids);
      }
      return;
    default:
      return;
  }
}

}  // namespace

common::Result<SubscriptionValues, TswError> decode_subscription_values(std::string_view body) {
  try {
    return json_reader::read_document<SubscriptionValues>(body, [](Reader& r) {
      SubscriptionValues out;
      std::vector<Field> fields{
          {"RequestedSubscriptionID", true,
           [&](Reader& x) { out.requested_subscription_id = x.u32_value(); }},
          {"Entries", false, [&](Reader& x) { out.entries = read_entries(x); }},
      };
      json_reader::read_record(r, "struct SubscriptionValues", fields, 1);
      return out;
    });
  } catch (const json_reader::Failure& failure) {
    return common::unexpected(TswError::decode(failure.description));
  }
}

std::vector<std::uint32_t> extract_subscription_ids(const nlohmann::json& value) {
  std::set<std::uint32_t> ids;
  if (value.is_object()) {
    auto it = value.find("Subscriptions");
    if (it != value.end()) collect(*it, ids);
  }
  if (ids.empty()) collect(value, ids);
  return {ids.begin(), ids.end()};
}

bool is_empty_id_list(const nlohmann::json& value) {
  const nlohmann::json* v = &value;
  while (v->is_object()) {
    const nlohmann::json* next = nullptr;
    for (const char* key :
         {"Subscriptions", "SubscriptionIDs", "Ids", "IDs", "ActiveSubscriptions"}) {
      auto it = v->find(key);
      if (it != v->end()) {
        next = &*it;
        break;
      }
    }
    if (!next) return false;
    v = next;
  }
  return v->is_array() && v->empty();
}

}  // namespace tsw_client
