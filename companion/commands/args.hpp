// The argument readers of the companion command path. Each argument is looked up under its own
// ordered list of one or two keys of the `args` object; the first key present supplies the
// value, even a null one. Values are decoded by their type's own reader, so the texts are the
// reader's: "invalid type: integer `5`, expected a string", "missing field `name`", ...
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"

namespace companion::commands {

template <class T>
using ArgResult = common::Result<T, std::string>;

// The keys of one argument, in lookup order; never empty.
using Keys = std::initializer_list<std::string_view>;

// The value under the first key present. "command args must be an object" when `args` is not
// an object; "missing argument " and the first key when no key is present.
ArgResult<const nlohmann::json*> args_object(const nlohmann::json& args, Keys keys);

namespace detail {
std::string describe_error(const codec::Error& error);
}

// A found value decoded as T by its codec reader.
template <class T>
ArgResult<T> decode_arg(const nlohmann::json& value) {
  auto decoded = codec::from_json<T>(value);
  if (!decoded) return common::unexpected(detail::describe_error(decoded.error()));
  return std::move(decoded).value();
}

// A required argument.
template <class T>
ArgResult<T> arg_by_keys(const nlohmann::json& args, Keys keys) {
  auto found = args_object(args, keys);
  if (!found) return common::unexpected(std::move(found).error());
  return decode_arg<T>(**found);
}

// An optional argument: a non-object `args`, no key present or a null value are all none; a
// value of the wrong form fails like a required one.
template <class T>
ArgResult<std::optional<T>> opt_arg_by_keys(const nlohmann::json& args, Keys keys) {
  auto found = args_object(args, keys);
  if (!found || (*found)->is_null()) return std::optional<T>();
  auto value = decode_arg<T>(**found);
  if (!value) return common::unexpected(std::move(value).error());
  return std::optional<T>(std::move(*value));
}

// A required text holding a UUID in any of its four forms; the parser's reason otherwise.
ArgResult<common::Uuid> uuid_arg(const nlohmann::json& args, Keys keys);
// A required count: an integer from 0 to 2^64 - 1 ("usize" in messages).
ArgResult<std::uint64_t> usize_arg(const nlohmann::json& args, Keys keys);

// The optional text under `keys` of a session start: absent, null and "" choose no
// profile; any other text must be a UUID.
ArgResult<std::optional<std::string>> optional_profile_arg(const nlohmann::json& args,
                                                           Keys keys = {"profile_id", "profileId"});

}  // namespace companion::commands
