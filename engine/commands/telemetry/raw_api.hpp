// One GET of a relative route of the simulator's external-interface API, answered whole with
// its status, whatever the status: what the client's own checks would hide is shown.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "engine/commands/answer.hpp"
#include "engine/commands/telemetry/parts.hpp"
#include "runtime/runtime.hpp"

namespace engine::commands::telemetry {

// Whether the text holds what could leave a request target or start a part the server reads
// apart: a control character, a space or "#".
bool leaves_request_target(std::string_view text);

// The route trimmed of white space and of its leading "/", or why it is refused: empty, a
// full URL, or a text that could leave the request line (control characters, spaces, a
// fragment).
common::Result<std::string, std::string> normalise_api_route(std::string_view route);

// {"body_json", "body_text", "captured_at_utc", "method", "note", "ok", "route", "status"}
runtime::Task<Answer> get_tsw_raw_api_response(TelemetryCommandParts engine, std::string route);

}  // namespace engine::commands::telemetry
