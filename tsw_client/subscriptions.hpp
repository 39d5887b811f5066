// The answer of a subscription read and the ids of the game's subscription listing, whose
// shape the game does not fix.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"
#include "common/result.hpp"
#include "tsw_client/answers.hpp"
#include "tsw_client/error.hpp"

namespace tsw_client {

// The query pair that names a subscription: "Subscription" = the id in decimal.
inline constexpr std::string_view kSubscriptionQueryName = "Subscription";

struct SubscriptionEntry {
  std::string path;                                // "Path", as the game reports it
  bool node_valid = false;                         // "NodeValid"
  std::optional<nlohmann::json::object_t> values;  // "Values"; absent when missing or null

  bool operator==(const SubscriptionEntry&) const = default;
};

struct SubscriptionValues {
  std::uint32_t requested_subscription_id = 0;  // "RequestedSubscriptionID"
  std::vector<SubscriptionEntry> entries;       // "Entries"; empty when missing

  bool operator==(const SubscriptionValues&) const = default;
};

const codec::Record<SubscriptionEntry>& codec_describe(const SubscriptionEntry*);
const codec::Record<SubscriptionValues>& codec_describe(const SubscriptionValues*);

// An entry's array form holds all three fields; "Entries" null reads as none.
common::Result<SubscriptionValues, TswError> decode_subscription_values(std::string_view body,
                                                                        const StopCheck& stop = {});

// Ids found under the keys and nestings the game uses, ascending and without duplicates.
std::vector<std::uint32_t> extract_subscription_ids(const nlohmann::json& value);
// True when the value stands for an empty list of subscriptions.
bool is_empty_id_list(const nlohmann::json& value);

}  // namespace tsw_client
