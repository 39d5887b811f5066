// The API tree dump: the whole crawl written to a dated file in the "api-dumps" folder, and the
// summary the interface gets back.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "common/timestamp.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/telemetry/parts.hpp"
#include "engine/desktop.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"

namespace engine::commands::telemetry {

inline constexpr int kApiDumpVersion = 2;

// {"host", "port", "request_timeout_ms"} of the client's settings.
nlohmann::json client_summary(const tsw_client::TswConfig& config);

// The dump through this client, captured now; the result object or the failure's text. Files
// are written one at a time under `write_lock` when one is given.
runtime::Task<common::Result<nlohmann::json, std::string>> dump_api_tree(
    std::shared_ptr<const tsw_client::TswClient> client, std::shared_ptr<Desktop> desktop,
    std::shared_ptr<runtime::Mutex> write_lock = nullptr,
    const common::Clock& clock = common::SystemClock::instance());

// `get_tsw_api_dump`: needs an active Train Sim World session.
runtime::Task<Answer> api_tree_dump(TelemetryCommandParts engine);

}  // namespace engine::commands::telemetry
