#include "engine/session_runtime/session_context.hpp"

#include <utility>

#include "engine/session_runtime/backends.hpp"
#include "game_sessions/store.hpp"

namespace engine::session_runtime {

using game_sessions::GameProfile;
using game_sessions::GameSession;
using game_sessions::GameSessionKind;

// Without default arguments: g++ 12 destroys a default argument's temporary twice when the call
// stands in a co_await's operand.
SessionContext session_context(const EngineCommandContext& e) {
  return session_context(e, LinkAddresses{});
}

SessionContext session_context(const EngineCommandContext& e, const LinkAddresses& links) {
  auto backends = BackendContext::from(e);
  backends.links = links;
  SessionContext ctx(e);
  // Copied by value: the engine handle may go before a wait task that holds this context.
  ctx.stamped = [stores = Stores(e), input = InputRoad(e)](const std::string& guid) {
    return stamped_device_calibration(stores, input, guid);
  };
  ctx.sessions.get_session = [store = e.game_session_library](const common::Uuid& id) {
    std::optional<GameSession> out;
    if (auto found = game_sessions::get_session(*store, id)) out = std::move(found->session);
    return out;
  };
  ctx.sessions.get_profile = backends.stored_profile;
  ctx.sessions.list_profiles = [store = e.game_session_library](const common::Uuid& session_id) {
    std::vector<GameProfile> out;
    for (auto& summary : game_sessions::list_profiles(*store, session_id)) {
      out.push_back(std::move(summary.profile));
    }
    return out;
  };

  ctx.prepare_link = [backends](const GameSession& session) {
    return prepare_output_backend(session.kind, backends);
  };
  ctx.activate = [backends](GameSession session, GameProfile profile, PreparedLink link) {
    return start_output_backend(std::move(session), std::move(profile), backends, std::move(link));
  };
  ctx.stop_backend = [backends](GameSessionKind kind) {
    return stop_output_backend(kind, backends);
  };
  return ctx;
}

}  // namespace engine::session_runtime
