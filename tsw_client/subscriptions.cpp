/*
 * Decodes the answer of a subscription read and digs subscription ids out of a listing whose shape
 * varies. The answer's body goes through answer_reader, guided by the records that the
 * codec_describe overloads build, with read_entries as the reader for the entry list. The listing
 * is handled as parsed JSON: extract_subscription_ids gathers what looks like an id, and
 * is_empty_id_list tells a listing that is really empty from one in which no id was found.
 */
#include "tsw_client/subscriptions.hpp"

#include <set>

#include "tsw_client/answer_reader.hpp"
#include "tsw_client/paths.hpp"

namespace tsw_client {

namespace {

codec::Status read_entries(const codec::Value& v, codec::Ctx& ctx,
                           std::vector<SubscriptionEntry>& out) {
  out.clear();
  // A null list reads as empty; a missing one is covered by codec::defaulted in the record.
  if (v.is_null()) return {};
  if (!v.is_list()) return common::unexpected(ctx.invalid_type(v, "a sequence"));
  out.reserve(v.size());
  for (const codec::Value& item : v.children()) {
    SubscriptionEntry entry;
    // The first faulty entry ends the reading with its fault, and the entries before it stay in
    // `out`.
    if (auto s = answer_reader::decode_record(item, ctx, entry); !s) return s;
    out.push_back(std::move(entry));
  }
  return {};
}

constexpr const char* kIdKeys[] = {"SubscriptionID", "RequestedSubscriptionID", "Subscription",
                                   "Id", "ID"};
constexpr const char* kListKeys[] = {"Ids", "IDs", "Subscriptions", "SubscriptionIDs",
                                     "ActiveSubscriptions"};

// Walks arrays and the known list keys recursively; the set removes duplicates and sorts.
void collect(const nlohmann::json& x, std::set<std::uint32_t>& ids) {
  switch (x.type()) {
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::string:
      // A value that is no 32-bit id, such as -1, 7.0 or "abc", is skipped without an error.
      if (auto id = json_value_as_u32(x)) ids.insert(*id);
      return;
    case nlohmann::json::value_t::array:
      for (const auto& element : x) collect(element, ids);
      return;
    case nlohmann::json::value_t::object:
      // These members are read as one id each, not searched, so an array under "Id" adds nothing.
      for (const char* key : kIdKeys) {
        auto it = x.find(key);
        if (it != x.end())
          if (auto id = json_value_as_u32(*it)) ids.insert(*id);
      }
      // In {"10":{},"Ids":[3,"4"]} the key "10" gives 10 and the list gives 3 and 4. Members under
      // other keys are not searched.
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

const codec::Record<SubscriptionEntry>& codec_describe(const SubscriptionEntry*) {
  // Built on the first call and shared by later ones, so the returned reference stays valid.
  static const auto r = codec::Record<SubscriptionEntry>("SubscriptionEntry")
                            .field("Path", &SubscriptionEntry::path)
                            .field("NodeValid", &SubscriptionEntry::node_valid)
                            .field("Values", &SubscriptionEntry::values, codec::optional);
  return r;
}

const codec::Record<SubscriptionValues>& codec_describe(const SubscriptionValues*) {
  // "Entries" names its own reader because null must pass as an empty list; writing uses the
  // codec's usual encoding.
  static const auto r =
      codec::Record<SubscriptionValues>("SubscriptionValues")
          .field("RequestedSubscriptionID", &SubscriptionValues::requested_subscription_id)
          .field_with(
              "Entries", &SubscriptionValues::entries, codec::defaulted, read_entries,
              [](codec::Sink& s, const std::vector<SubscriptionEntry>& m) { codec::encode(s, m); });
  return r;
}

common::Result<SubscriptionValues, TswError> decode_subscription_values(std::string_view body,
                                                                        const StopCheck& stop) {
  return answer_reader::read_body<SubscriptionValues>(
      body,
      [](const codec::Value& v, codec::Ctx& ctx, SubscriptionValues& out) {
        return codec::decode(v, ctx, out);
      },
      stop);
}

std::vector<std::uint32_t> extract_subscription_ids(const nlohmann::json& value) {
  std::set<std::uint32_t> ids;
  // "Subscriptions" is searched alone first, so that other numbers in the object do not mix in:
  // {"Subscriptions":[3],"Id":9} gives only 3. The whole value is searched only when that yields
  // nothing.
  if (value.is_object()) {
    auto it = value.find("Subscriptions");
    if (it != value.end()) collect(*it, ids);
  }
  if (ids.empty()) collect(value, ids);
  return {ids.begin(), ids.end()};
}

bool is_empty_id_list(const nlohmann::json& value) {
  const nlohmann::json* v = &value;
  // Follows the first list key present at each level, so {"Subscriptions":{"Ids":[]}} is empty.
  // Each turn goes one level deeper, which ends the loop.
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
  // A bare [] counts as empty; null, or an object with none of the keys, does not.
  return v->is_array() && v->empty();
}

}  // namespace tsw_client
