// The game's answer records and the strict reader of answer bodies: exactly one JSON value
// (object or, for records, the array form), record keys case-sensitive and never twice,
// unknown members skipped, at most 127 levels of nesting. Faults become TswError Decode
// with a description such as "missing field `Result` at line 1 column 15".
//
// The records are declared to the codec; read answer bodies through the decode_* functions,
// which also hold a record's array form to all of its fields.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "codec/record.hpp"
#include "common/result.hpp"
#include "tsw_client/error.hpp"

namespace tsw_client {

struct GetResponse {
  std::string result;
  std::optional<std::string> message;
  std::optional<nlohmann::json> value;             // "Value", absent when missing or null
  std::optional<nlohmann::json::object_t> values;  // "Values"; a null member stays a null
};

struct ResultEnvelope {
  std::string result;
  std::optional<std::string> message;
};

struct GameInfo {
  std::string worker;
  std::string game_name;
  std::uint32_t game_build_number = 0;
  std::uint32_t api_version = 0;
  std::string game_instance_id;

  bool operator==(const GameInfo&) const = default;
};

struct InfoResponse {
  GameInfo meta;
};

const codec::Record<GetResponse>& codec_describe(const GetResponse*);
const codec::Record<ResultEnvelope>& codec_describe(const ResultEnvelope*);
const codec::Record<GameInfo>& codec_describe(const GameInfo*);
const codec::Record<InfoResponse>& codec_describe(const InfoResponse*);

// Each reader stops once `stop` answers true (the request's deadline), with a Decode error.
using StopCheck = std::function<bool()>;

common::Result<GetResponse, TswError> decode_get_response(std::string_view body,
                                                          const StopCheck& stop = {});
common::Result<ResultEnvelope, TswError> decode_result_envelope(std::string_view body,
                                                                const StopCheck& stop = {});
common::Result<InfoResponse, TswError> decode_info_response(std::string_view body,
                                                            const StopCheck& stop = {});

// One JSON value of any type by the same reader rules (listings, subscription listings).
// Duplicate members of an object keep the last value.
common::Result<nlohmann::json, TswError> read_json_value(std::string_view body,
                                                         const StopCheck& stop = {});

}  // namespace tsw_client
