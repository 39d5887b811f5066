#include "game_sessions/session_rules.hpp"

#include "codec/codec.hpp"

namespace game_sessions {

namespace {
template <class T>
common::Result<std::vector<T>, std::string> read_all(const std::vector<nlohmann::json>& values) {
  std::vector<T> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    auto item = codec::from_json<T>(v);
    if (!item) return common::unexpected(item.error().to_string());
    out.push_back(std::move(*item));
  }
  return out;
}
}  // namespace

common::Result<std::vector<profiles::VirtualInput>, std::string> read_virtual_inputs(
    const std::vector<nlohmann::json>& values) {
  return read_all<profiles::VirtualInput>(values);
}

common::Result<std::vector<profiles::InputRule>, std::string> read_input_rules(
    const std::vector<nlohmann::json>& values) {
  return read_all<profiles::InputRule>(values);
}

}  // namespace game_sessions
