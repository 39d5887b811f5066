/*
 * Looks up one argument in a call's payload and builds the error text that the typed readers in
 * the header also use. Absence is a null pointer inside a successful result, so callers test for
 * failure first and for null second.
 */
#include "app/args.hpp"

namespace app::args {

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

common::Result<const nlohmann::json*, std::string> member(const shell::Call& call,
                                                          std::string_view key) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.payload))
    return common::unexpected(invalid_args(
        key, call.cmd,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    call.cmd, key)));
  const auto& json = std::get<nlohmann::json>(call.payload);
  if (!json.is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = json.find(std::string(key));
  if (it == json.end()) return static_cast<const nlohmann::json*>(nullptr);
  // Points into the call's own payload, so it must not outlive the call.
  return &*it;
}

}  // namespace app::args
