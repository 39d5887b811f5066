#include "app/shell/shell.hpp"

namespace app::shell {

Reply::~Reply() {
  // A call dropped without an answer still settles the page's promise.
  if (!answered_.exchange(true))
    sink_(false, nlohmann::json("the call ended without an answer").dump());
}

void Reply::resolve(const nlohmann::json& value) { resolve_text(value.dump()); }

void Reply::resolve_text(std::string json_text) {
  if (!answered_.exchange(true)) sink_(true, std::move(json_text));
}

void Reply::reject(std::string_view error) {
  if (!answered_.exchange(true))
    sink_(false, nlohmann::json(std::string(error))
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace app::shell
