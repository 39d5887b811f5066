/*
 * Turns one argument of a command's JSON into a typed value or a text saying why it could not.
 * Each reader finds the value through args_object, directly or by way of the header's templates,
 * and then decodes it; the UUID readers decode a string first and parse that.
 */
#include "companion/commands/args.hpp"

namespace companion::commands {

ArgResult<const nlohmann::json*> args_object(const nlohmann::json& args, Keys keys) {
  if (!args.is_object()) return common::unexpected(std::string("command args must be an object"));
  for (std::string_view key : keys) {
    auto it = args.find(key);
    // Points into `args`, which must outlive the result.
    if (it != args.end()) return &*it;
  }
  // Names the first key even when others were tried, so `keys` must not be empty.
  return common::unexpected("missing argument " + std::string(*keys.begin()));
}

namespace detail {
std::string describe_error(const codec::Error& error) { return error.to_string(); }
}  // namespace detail

ArgResult<common::Uuid> uuid_arg(const nlohmann::json& args, Keys keys) {
  auto text = arg_by_keys<std::string>(args, keys);
  if (!text) return common::unexpected(std::move(text).error());
  return common::Uuid::parse(*text);
}

ArgResult<std::uint64_t> usize_arg(const nlohmann::json& args, Keys keys) {
  auto found = args_object(args, keys);
  if (!found) return common::unexpected(std::move(found).error());
  const auto value = codec::from_json_value(**found);
  if (!value) return common::unexpected(detail::describe_error(value.error()));
  codec::Ctx ctx(codec::Options{codec::Road::JsonValue, {}});
  std::uint64_t out = 0;
  if (auto s = codec::decode_unsigned(*value, ctx, UINT64_MAX, "usize", out); !s)
    return common::unexpected(detail::describe_error(s.error()));
  return out;
}

ArgResult<std::optional<std::string>> optional_profile_arg(const nlohmann::json& args, Keys keys) {
  auto text = opt_arg_by_keys<std::string>(args, keys);
  if (!text) return common::unexpected(std::move(text).error());
  if (!*text || (*text)->empty()) return std::optional<std::string>();
  auto id = common::Uuid::parse(**text);
  if (!id) return common::unexpected(std::move(id).error());
  // Written out again, so all four accepted forms end as the same lower-case hyphenated text.
  return std::optional<std::string>(id->to_string());
}

}  // namespace companion::commands
