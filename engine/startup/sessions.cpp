#include "engine/session_runtime/status.hpp"
#include "engine/startup/builders.hpp"

namespace engine::startup {

Sessions sessions() {
  Sessions sessions;
  sessions.session_manager = std::make_shared<session_runtime::GameSessionManager>();
  return sessions;
}

}  // namespace engine::startup
