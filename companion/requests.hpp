// The bodies that companion pages send: a pairing request and a command request, read with the
// codec so that a malformed body is answered in the readers' own wording.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace companion {

struct PairRequest {
  std::string device_id;
  std::string device_secret;
  std::optional<std::string> device_name;
};

struct InvokeRequest {
  std::string cmd;
  nlohmann::json args;  // null when absent
};

// The reader's message, with the line and column of the body, on failure.
common::Result<PairRequest, std::string> read_pair_request(std::string_view body);
common::Result<InvokeRequest, std::string> read_invoke_request(std::string_view body);

}  // namespace companion
