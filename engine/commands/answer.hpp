// What an interface command answers: the JSON text of its result, or the text of its error.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/uuid.hpp"

namespace engine::commands {

using Answer = common::Result<std::string, std::string>;

inline Answer null_answer() { return std::string("null"); }

inline Answer failure(std::string text) { return common::unexpected(std::move(text)); }

// A failure the page says in its own language: its code and what it concerns, then the engine's
// text as "message", which a caller that does not know the code shows as it stands.
inline Answer coded_failure(std::string_view code, const nlohmann::ordered_json& fields,
                            const std::string& text) {
  nlohmann::ordered_json answer{{"code", code}};
  for (const auto& [key, value] : fields.items()) answer[key] = value;
  answer["message"] = text;
  return failure(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A JSON string; bytes that are not UTF-8 become U+FFFD.
inline std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The hyphenated lower-case text as a JSON string, or null.
inline std::string uuid_or_null(const std::optional<common::Uuid>& id) {
  return id ? json_string(id->to_string()) : std::string("null");
}

}  // namespace engine::commands
