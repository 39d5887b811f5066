// Direct control writes to Train Sim World: a control follows an output value through its
// node's ".InputValue" endpoint, with ".Interacting" set to 1 before the control first leaves
// its default and back to 0 when it returns there or when the engine lets go of every control.
// Unchanged values are not sent again. Also the virtual accumulators of rate-controlled
// bindings, and the set of input identifiers of the control catalog.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.hpp"
#include "common/shared_text.hpp"
#include "dispatcher/direct_input.hpp"
#include "input_keyboard/control_catalog.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "tsw_client/client.hpp"

namespace dispatcher {

// A value counts as at rest when it is closer than this to the node's default.
inline constexpr float kRestTolerance = 0.001f;
// A value is written again only when it moved at least this far from the last one written.
inline constexpr float kChangeThreshold = 0.002f;

// One write as it went out: the endpoint path, the value sent, and whether it was accepted.
struct DirectWrite {
  std::string path;
  nlohmann::json value;
  bool written = false;

  friend bool operator==(const DirectWrite&, const DirectWrite&) = default;
};

// The requests of one node's two endpoints, kept from one write to the next, so that a steady
// stream of writes to the node allocates nothing.
class NodeRequests {
 public:
  // Points the requests at the endpoints of the node at `path`; keeps them when they are.
  void prepare(std::string_view path);
  const std::string& node() const { return node_; }

 private:
  friend class DirectInputWriter;
  std::string node_;
  std::string input_value_path_;  // node + ".InputValue"
  std::string interacting_path_;  // node + ".Interacting"
  tsw_client::SetBuffer input_value_;
  tsw_client::SetBuffer interacting_;
};

// The release of every node that was marked, not yet sent: each write a task of its own to
// start, and beside it the endpoint it writes.
struct Releases {
  std::vector<std::string> endpoints;
  std::vector<runtime::Task<void>> writes;
};

// The engine's one writer, shared by every task that writes controls. Its operations run in
// the caller's task; several may run at once. Its collections are each locked only for one
// check or update, never across a write and never together.
//
// The writes of apply_value belong to the engine's output to the game, which is open from the
// start. Once it has ended, nothing of it reaches the game after the release: what would be
// written for it is dropped (writes for an ended output never go out again, also once a new one
// has opened), the writes under way are waited for before the marks are taken for release, and
// a write that was on its way when the output ended releases its node itself once the game has
// answered it.
class DirectInputWriter {
 public:
  explicit DirectInputWriter(TswClientHandle client);

  // The output open now, or the one that ended last; a writer takes it for apply_value.
  std::uint64_t output() const;
  // Whether writes for `output` go to the game now; for none, whether an output is open.
  bool writes_for(std::optional<std::uint64_t> output) const;
  // Ends the output: from now on its writes are dropped. The writes under way are waited for
  // until four fifths of the time to `deadline`; then every mark is taken, as
  // release_all_interacting does, and the release writes are given to send, but for the nodes
  // whose write is still on its way: those are released by their writes.
  runtime::Task<Releases> end_output(common::MonoInstant deadline);
  // Opens a new output; nothing changes while one is open.
  void open_output();

  // The client of every write that starts from now on (new connection settings or a key read
  // again); a write under way finishes on the client it started with.
  void set_client(TswClientHandle client);

  // True when the simulator accepted the write. A failure is logged (error, path and the value
  // sent) unless it timed out or failed on the network.
  runtime::Task<bool> write_endpoint(std::string path, nlohmann::json value) const;
  // The same, built in `buffer` (tsw_client::TswClient::set).
  runtime::Task<bool> write_endpoint(tsw_client::SetBuffer& buffer, std::string_view path,
                                     const nlohmann::json& value) const;

  // Writes `value` to every node in turn, with the interaction protocol and de-duplication, for
  // `output` (none: the output open now); nothing once that output has ended.
  runtime::Task<void> apply_value(std::vector<DirectInputNode> nodes, float value,
                                  std::optional<std::uint64_t> output = std::nullopt);
  // The same for one node, through requests that the caller keeps for that node's next values.
  runtime::Task<void> apply_value(const DirectInputNode& node, float value, NodeRequests& requests,
                                  std::optional<std::uint64_t> output = std::nullopt);
  // Marks every node interacting and writes `value` to it, always and without recording it.
  // Gives each ".InputValue" write as it went out, so that the caller reports only what the
  // simulator accepted.
  runtime::Task<std::vector<DirectWrite>> hold_targets(std::vector<DirectInputNode> nodes,
                                                       float value);
  // Writes ".Interacting" 0 to every marked node and forgets every last written value.
  runtime::Task<void> release_all_interacting();
  // Warns that the game did not answer the releases of these endpoints in time.
  static void log_releases_given_up(const std::vector<std::string>& endpoints);

  bool is_interacting(std::string_view path) const;
  runtime::Task<void> begin_interaction(std::string path);
  runtime::Task<void> end_interaction(std::string path);
  runtime::Task<bool> write_input_value(std::string path, float value);
  void record_written_value(std::string_view path, float value);
  // The last value written successfully by apply_value, for tests and diagnostics.
  std::optional<float> last_written(std::string_view path) const;

 private:
  runtime::Task<void> begin_interaction(NodeRequests& requests);
  runtime::Task<void> end_interaction(NodeRequests& requests);
  runtime::Task<bool> write_input_value(NodeRequests& requests, float value);

  TswClientHandle client() const;
  // Takes every mark but those of `except` and forgets every last written value; the releases
  // of the marks taken.
  Releases take_releases(
      const std::unordered_set<std::string, common::TextHash, std::equal_to<>>& except);
  // One write of apply_value while it is under way: it begins only while `output` may write,
  // and its end is counted.
  class OutputWrite;
  // Completes once no write of apply_value is under way.
  runtime::Task<void> output_writes_ended();
  // apply_value's requests; whether any was sent.
  runtime::Task<bool> write_steps(const DirectInputNode& node, float value, NodeRequests& requests,
                                  std::optional<std::uint64_t> output);

  // Copied out for each write, which keeps it alive until the write has ended.
  mutable std::mutex client_mutex_;
  TswClientHandle client_;
  // Both looked up by any text, so that a check of a node costs no string of its own.
  mutable std::mutex interacting_mutex_;
  std::unordered_set<std::string, common::TextHash, std::equal_to<>> interacting_;
  mutable std::mutex last_written_mutex_;
  std::unordered_map<std::string, float, common::TextHash, std::equal_to<>> last_written_;
  // The output: its number, whether it is open, and the writes under way, in all and by node,
  // with whoever waits for them to end.
  mutable std::mutex output_mutex_;
  std::uint64_t output_ = 0;
  bool output_open_ = true;
  std::size_t output_writes_ = 0;
  std::unordered_map<std::string, std::size_t, common::TextHash, std::equal_to<>> output_nodes_;
  runtime::Notify output_idle_;  // told each time the last write under way has ended
};

// A value that a rate-controlled binding moves over time.
struct VirtualAccumulator {
  common::MonoInstant last_update{};
  float value = 0.0f;
  float initial_value = 0.0f;
};

using VirtualAccumulatorMap = std::unordered_map<std::uint32_t, VirtualAccumulator>;

// The engine's store of accumulators by binding id; `entries` only under `mutex`.
struct VirtualAccumulators {
  std::mutex mutex;
  VirtualAccumulatorMap entries;
};

// Moves the binding's accumulator by rate x input x elapsed time (at most 0.1 s of travel)
// and keeps it inside the range node's input range; the first update gives the node's
// default. The caller holds the store's lock. The clock-less form reads the steady clock.
float advance_virtual_accumulator(VirtualAccumulatorMap& map, std::uint32_t binding_id, float input,
                                  float dead_zone, float rate, bool invert,
                                  const DirectInputNode& range, common::MonoInstant now);
float advance_virtual_accumulator(VirtualAccumulatorMap& map, std::uint32_t binding_id, float input,
                                  float dead_zone, float rate, bool invert,
                                  const DirectInputNode& range);

std::optional<float> virtual_accumulator_value(const VirtualAccumulatorMap& map,
                                               std::uint32_t binding_id);

// The input identifiers of every control and of each control's split targets.
std::unordered_set<std::string> known_input_identifiers(
    const input_keyboard::action_map::ControlCatalog& catalog);

}  // namespace dispatcher
