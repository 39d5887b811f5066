// Open Rails cab-control writes from the dispatcher: the name of an action's cab control, and
// the write task that posts one value through the Open Rails client and reports the outcome
// on the dispatcher's events or in the log.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dispatcher/event.hpp"
#include "mapper/output_action.hpp"
#include "open_rails_client/client.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"

namespace dispatcher {

using OpenRailsClient = open_rails_client::OpenRailsClient;

// The text naming the cab control of an action: its direct-write key, else its canonical
// control, else its action id; trimmed, none when empty. Only presence chooses the field. A
// name with nothing to trim is the action's own shared text.
std::optional<common::SharedText> native_target_name(const mapper::OutputAction& action);

// One write to Open Rails, reported on `events` when accepted and as a warning when not.
runtime::Task<void> open_rails_write_controls(common::SharedText endpoint,
                                              std::shared_ptr<const OpenRailsClient> client,
                                              runtime::broadcast::Sender<DispatcherEvent> events,
                                              double value);

}  // namespace dispatcher
