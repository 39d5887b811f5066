// Readers of the page's command arguments: each argument only under its camelCase key, decoded
// by its type's reader as an argument (codec::Options::argument), failing with the texts the page
// shows.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"
#include "codec/codec.hpp"
#include "common/result.hpp"

namespace app::args {

// "invalid args `{key}` for command `{cmd}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view reason);

// The member under `key`; none when absent or when the payload is not an object. A bytes
// payload is an error with its own reason.
common::Result<const nlohmann::json*, std::string> member(const shell::Call& call,
                                                          std::string_view key);

inline const codec::Options kArgument{codec::Road::JsonValue, {}, true};

template <class T>
common::Result<T, std::string> required(const shell::Call& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return common::unexpected(std::move(m.error()));
  if (*m == nullptr)
    return common::unexpected(invalid_args(
        key, call.cmd, fmt::format("command {} missing required key {}", call.cmd, key)));
  auto v = codec::from_json<T>(**m, kArgument);
  if (!v) return common::unexpected(invalid_args(key, call.cmd, v.error().message));
  return std::move(v).value();
}

// Absent and null both mean not given.
template <class T>
common::Result<std::optional<T>, std::string> optional(const shell::Call& call,
                                                       std::string_view key) {
  auto m = member(call, key);
  if (!m) return common::unexpected(std::move(m.error()));
  if (*m == nullptr || (*m)->is_null()) return std::optional<T>();
  auto v = codec::from_json<T>(**m, kArgument);
  if (!v) return common::unexpected(invalid_args(key, call.cmd, v.error().message));
  return std::optional<T>(std::move(v).value());
}

}  // namespace app::args
