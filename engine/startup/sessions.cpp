/*
 * Builds the session part of the engine handle around a newly made session manager.
 */
#include "engine/session_status/status.hpp"
#include "engine/startup/builders.hpp"

namespace engine::startup {

Sessions sessions() {
  Sessions sessions;
  sessions.session_manager = std::make_shared<session_status::GameSessionManager>();
  return sessions;
}

}  // namespace engine::startup
