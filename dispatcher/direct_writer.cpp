/*
 * Sends control values to the simulator as writes to two endpoints per node, one for the value and
 * one for the interacting flag, and remembers which nodes are marked and what was last accepted. A
 * value passes from apply_value through an OutputWrite, which counts it against the open output,
 * into write_steps, which decides the requests and sends them through write_endpoint. end_output
 * closes that gate, waits for the counted writes and hands the remaining releases to the caller
 * unsent. Each mutex guards one group of state and is let go before an await. The functions at the
 * end move rate-driven values and collect identifiers without sending anything.
 */
#include "dispatcher/direct_writer.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "logging/logging.hpp"
#include "tsw_client/paths.hpp"

namespace dispatcher {

namespace {

constexpr std::string_view kDirectWriterTarget = "direct_input";

nlohmann::json input_value_json(float value) {
  // JSON has no number for NaN or infinity, so these go out as null.
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

// The client, buffer, path and value are held by reference, so the caller must keep them alive
// until this task has completed.
runtime::Task<bool> write_through(const TswClientHandle& client, tsw_client::SetBuffer& buffer,
                                  std::string_view path, const nlohmann::json& value) {
  auto written = co_await client->set(buffer, path, value);
  if (written) co_return true;
  const auto kind = written.error().kind();
  // An unreachable simulator would otherwise log once per write.
  if (kind != tsw_client::TswErrorKind::Timeout && kind != tsw_client::TswErrorKind::Network) {
    LOG_WARN(kDirectWriterTarget, "write failed",
             {{"error", written.error().message()},
              {"path", path},
              {"value", tsw_client::value_to_query_text(value)}});
  }
  co_return false;
}

// A task of its own: it holds the client, not the writer.
runtime::Task<void> write_interacting_off(TswClientHandle client, std::string path) {
  // The buffer lives in this task's own frame, as do the client handle and the path, so the task
  // can be started after the code that made it has returned.
  tsw_client::SetBuffer buffer;
  (void)co_await write_through(client, buffer, path, 0);
}

}  // namespace

void NodeRequests::prepare(std::string_view path) {
  // The second test matters for a fresh object: its empty node_ would equal an empty path although
  // no endpoint path has been built yet. Once prepared, the path holds at least the suffix.
  if (node_ == path && !input_value_path_.empty()) return;
  node_.assign(path);
  input_value_path_.assign(path).append(".InputValue");
  interacting_path_.assign(path).append(".Interacting");
}

DirectInputWriter::DirectInputWriter(TswClientHandle client) : client_(std::move(client)) {}

void DirectInputWriter::set_client(TswClientHandle client) {
  std::lock_guard lock(client_mutex_);
  // After the swap the parameter holds the former client, so this reference to it is dropped after
  // the lock has been released.
  client_.swap(client);
}

TswClientHandle DirectInputWriter::client() const {
  std::lock_guard lock(client_mutex_);
  return client_;
}

runtime::Task<bool> DirectInputWriter::write_endpoint(std::string path,
                                                      nlohmann::json value) const {
  tsw_client::SetBuffer buffer;
  co_return co_await write_endpoint(buffer, path, value);
}

runtime::Task<bool> DirectInputWriter::write_endpoint(tsw_client::SetBuffer& buffer,
                                                      std::string_view path,
                                                      const nlohmann::json& value) const {
  // The handle returned by client() is a temporary that lives until the awaited write ends, so a
  // set_client call in the meantime cannot destroy the client in use.
  co_return co_await write_through(client(), buffer, path, value);
}

bool DirectInputWriter::is_interacting(std::string_view path) const {
  std::lock_guard lock(interacting_mutex_);
  return interacting_.contains(path);
}

runtime::Task<void> DirectInputWriter::begin_interaction(std::string path) {
  NodeRequests requests;
  requests.prepare(path);
  co_await begin_interaction(requests);
}

runtime::Task<void> DirectInputWriter::begin_interaction(NodeRequests& requests) {
  {
    // Insertion tests and marks in one step under the lock. A caller that finds the node marked
    // returns at once, possibly before the first caller's flag write has been answered.
    std::lock_guard lock(interacting_mutex_);
    // Of several callers only the first marks the node and writes the flag.
    if (!interacting_.insert(requests.node_).second) co_return;
  }
  // Marked even when the write fails: the flag is not retried until the node is released.
  (void)co_await write_endpoint(requests.interacting_, requests.interacting_path_, 1);
}

runtime::Task<void> DirectInputWriter::end_interaction(std::string path) {
  NodeRequests requests;
  requests.prepare(path);
  co_await end_interaction(requests);
}

// The flag write comes first and its outcome is ignored: the mark and the last written value are
// dropped even if the simulator refused it. Until that write has ended, is_interacting still
// reports the node as marked.
runtime::Task<void> DirectInputWriter::end_interaction(NodeRequests& requests) {
  (void)co_await write_endpoint(requests.interacting_, requests.interacting_path_, 0);
  {
    std::lock_guard lock(interacting_mutex_);
    if (auto it = interacting_.find(requests.node_); it != interacting_.end())
      interacting_.erase(it);
  }
  // With no last value to compare against, the first value after a release is sent however close
  // it is to the one before.
  std::lock_guard lock(last_written_mutex_);
  if (auto it = last_written_.find(requests.node_); it != last_written_.end())
    last_written_.erase(it);
}

runtime::Task<bool> DirectInputWriter::write_input_value(std::string path, float value) {
  NodeRequests requests;
  requests.prepare(path);
  co_return co_await write_input_value(requests, value);
}

runtime::Task<bool> DirectInputWriter::write_input_value(NodeRequests& requests, float value) {
  co_return co_await write_endpoint(requests.input_value_, requests.input_value_path_,
                                    input_value_json(value));
}

// Looking the node up by view first means that only a node's first record builds a key string;
// later ones just overwrite the number.
void DirectInputWriter::record_written_value(std::string_view path, float value) {
  std::lock_guard lock(last_written_mutex_);
  if (auto it = last_written_.find(path); it != last_written_.end()) {
    it->second = value;
  } else {
    last_written_.emplace(std::string(path), value);
  }
}

// Empty when no value was recorded for the node, or when a release has forgotten it since.
std::optional<float> DirectInputWriter::last_written(std::string_view path) const {
  std::lock_guard lock(last_written_mutex_);
  auto it = last_written_.find(path);
  if (it == last_written_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t DirectInputWriter::output() const {
  std::lock_guard lock(output_mutex_);
  return output_;
}

// Ending and opening each raise the number. If output 0 is open, ending it gives 1 and opening
// again gives 2, so a writer still holding 0, or one that took 1 while none was open, stays
// refused.
bool DirectInputWriter::writes_for(std::optional<std::uint64_t> output) const {
  std::lock_guard lock(output_mutex_);
  return output_open_ && (!output || *output == output_);
}

// The open check and the count happen under one lock. So either end_output sees this write
// counted, or this write sees the output closed and converts to false.
class DirectInputWriter::OutputWrite {
 public:
  OutputWrite(DirectInputWriter& writer, std::string_view node, std::optional<std::uint64_t> output)
      : writer_(writer) {
    std::lock_guard lock(writer_.output_mutex_);
    output_ = writer_.output_;
    if (!writer_.output_open_ || (output && *output != output_)) return;
    auto it = writer_.output_nodes_.find(node);
    // Each node's entry stays once made, so that a steady stream of writes allocates nothing.
    if (it == writer_.output_nodes_.end()) it = writer_.output_nodes_.emplace(node, 0).first;
    ++it->second;
    ++writer_.output_writes_;
    // Pointers to unordered_map elements survive a rehash, and entries are not erased, so the
    // destructor can count down without a second lookup.
    node_ = &*it;
  }
  // A refused write counted nothing and has nothing to undo. The notice is given after the lock is
  // released, so that the woken waiter does not run into a held mutex.
  ~OutputWrite() {
    if (!node_) return;
    bool last = false;
    {
      std::lock_guard lock(writer_.output_mutex_);
      --node_->second;
      last = --writer_.output_writes_ == 0;
    }
    if (last) writer_.output_idle_.notify_one();
  }
  OutputWrite(const OutputWrite&) = delete;
  OutputWrite& operator=(const OutputWrite&) = delete;
  explicit operator bool() const { return node_ != nullptr; }

  // Whether its output has ended while it was on its way, with no output open since.
  bool outlived_its_output() const {
    // A write begun in output 0 sees 1 and closed after the end, which gives true. If a new output
    // has opened by then, it gives false and the write leaves the node marked.
    std::lock_guard lock(writer_.output_mutex_);
    return !writer_.output_open_ && writer_.output_ != output_;
  }

 private:
  DirectInputWriter& writer_;
  std::uint64_t output_ = 0;
  std::pair<const std::string, std::size_t>* node_ = nullptr;
};

runtime::Task<void> DirectInputWriter::output_writes_ended() {
  // A notice may be left from an earlier end: the count is looked at again.
  for (;;) {
    {
      // The lock must be gone before the wait, because the destructor of OutputWrite needs it to
      // lower the count.
      std::lock_guard lock(output_mutex_);
      if (output_writes_ == 0) co_return;
    }
    co_await output_idle_.notified();
  }
}

// The order is fixed: close the output, wait for counted writes, then take the marks. With 1000 ms
// left until the deadline the wait lasts at most 800 ms, which leaves 200 ms for the releases.
runtime::Task<Releases> DirectInputWriter::end_output(common::MonoInstant deadline) {
  // The last fifth of the time is the releases', to go out in.
  const auto writes_by = deadline - (deadline - std::chrono::steady_clock::now()) / 5;
  {
    // From here on new OutputWrites are refused, and writes_for stops the later steps of those
    // already under way.
    std::lock_guard lock(output_mutex_);
    output_open_ = false;
    ++output_;
  }
  // A write the game has answered is one it took before the release, whatever connection each
  // goes on.
  co_await runtime::wait_until(output_writes_ended(), writes_by);
  // A node whose write is still on its way is released by that write, after the game's answer.
  std::unordered_set<std::string, common::TextHash, std::equal_to<>> busy;
  {
    // A write stays counted until its own end_interaction has finished, so a node that is just
    // releasing itself is also listed as busy and is not released twice.
    std::lock_guard lock(output_mutex_);
    for (const auto& [node, writes] : output_nodes_)
      if (writes > 0) busy.insert(node);
  }
  co_return take_releases(busy);
}

void DirectInputWriter::open_output() {
  std::lock_guard lock(output_mutex_);
  // Keeping the number on a repeated call matters: a new one would shut out writers that hold the
  // current one.
  if (output_open_) return;
  output_open_ = true;
  ++output_;
}

runtime::Task<void> DirectInputWriter::apply_value(std::vector<DirectInputNode> nodes, float value,
                                                   std::optional<std::uint64_t> output) {
  // One set of requests serves all nodes in turn; prepare points it at the next node, which is
  // possible because each write is awaited before the next begins.
  NodeRequests requests;
  for (const DirectInputNode& node : nodes) co_await apply_value(node, value, requests, output);
}

runtime::Task<void> DirectInputWriter::apply_value(const DirectInputNode& node, float value,
                                                   NodeRequests& requests,
                                                   std::optional<std::uint64_t> output) {
  requests.prepare(node.path);
  // Must be made before the first request and live to the end of this coroutine, so that the count
  // also covers the release below.
  const OutputWrite write(*this, node.path, output);
  if (!write) co_return;
  // True means that requests went out or the node was marked on the way, not that the simulator
  // accepted them.
  const bool sent = co_await write_steps(node, value, requests, output);
  // Its output ended while it was on its way: the release of the node comes now that the game
  // has answered, so that it is the last the game hears of the node.
  if (sent && write.outlived_its_output()) co_await end_interaction(requests);
}

// With a default of 0 and an unmarked node, 0.0005 sends nothing. Then 0.5 sends the flag and the
// value, 0.501 is skipped as too small a change, 0.503 is sent, and 0 sends the value and clears
// the flag.
runtime::Task<bool> DirectInputWriter::write_steps(const DirectInputNode& node, float value,
                                                   NodeRequests& requests,
                                                   std::optional<std::uint64_t> output) {
  // Looked at again before each later request: the output may end while one is on its way.
  const bool at_rest = std::fabs(value - node.default_input_value) < kRestTolerance;
  const bool interacting = is_interacting(node.path);
  if (at_rest && !interacting) co_return false;
  if (at_rest) {
    // Back at the default: the value itself, then the flag, whatever the value's outcome.
    (void)co_await write_input_value(requests, value);
    // If the output ended during the value write, the release is left to apply_value, which the
    // true below allows to make it.
    if (writes_for(output)) co_await end_interaction(requests);
    co_return true;
  }
  if (!interacting) {
    co_await begin_interaction(requests);
    // Returns true although no value was sent: the node is marked by now, and apply_value has to
    // know that it may need releasing.
    if (!writes_for(output)) co_return true;
  }
  bool due = true;
  {
    std::lock_guard lock(last_written_mutex_);
    auto it = last_written_.find(node.path);
    // A NaN difference counts as no change.
    if (it != last_written_.end()) due = std::fabs(value - it->second) >= kChangeThreshold;
  }
  // Even without a value write, true is returned if this call found the node unmarked and so went
  // through begin_interaction.
  if (!due) co_return !interacting;
  // Only an accepted value is recorded, so a failed one remains due and goes out again on the next
  // call. Small steps are measured from the last accepted value and therefore add up until they
  // reach the threshold.
  if (co_await write_input_value(requests, value)) record_written_value(node.path, value);
  co_return true;
}

// These writes do not pass through OutputWrite, so end_output neither drops them nor waits for
// them. The marks they set are ordinary ones and are taken by a later release.
runtime::Task<std::vector<DirectWrite>> DirectInputWriter::hold_targets(
    std::vector<DirectInputNode> nodes, float value) {
  std::vector<DirectWrite> writes;
  writes.reserve(nodes.size());
  for (const DirectInputNode& node : nodes) {
    NodeRequests requests;
    requests.prepare(node.path);
    co_await begin_interaction(requests);
    const bool written = co_await write_input_value(requests, value);
    writes.push_back({node.path + ".InputValue", input_value_json(value), written});
  }
  co_return writes;
}

runtime::Task<void> DirectInputWriter::release_all_interacting() {
  std::unordered_set<std::string, common::TextHash, std::equal_to<>> taken;
  {
    std::lock_guard lock(interacting_mutex_);
    // Swapping the set out empties it before the first write, so a node marked while the releases
    // go out lands in the new set and sends its flag again.
    taken.swap(interacting_);
  }
  for (const std::string& path : taken) {
    (void)co_await write_endpoint(path + ".Interacting", 0);
  }
  std::lock_guard lock(last_written_mutex_);
  last_written_.clear();
}

Releases DirectInputWriter::take_releases(
    const std::unordered_set<std::string, common::TextHash, std::equal_to<>>& except) {
  Releases releases;
  {
    std::lock_guard lock(interacting_mutex_);
    for (auto it = interacting_.begin(); it != interacting_.end();) {
      if (except.contains(*it)) {
        ++it;
        continue;
      }
      // The name is copied before the erase, which destroys the element and returns the iterator
      // to continue from.
      releases.endpoints.push_back(*it);
      it = interacting_.erase(it);
    }
  }
  {
    std::lock_guard lock(last_written_mutex_);
    last_written_.clear();
  }
  // One handle is taken for the whole batch, and each task keeps its own copy, so a later
  // set_client does not affect these releases.
  const TswClientHandle on = client();
  releases.writes.reserve(releases.endpoints.size());
  for (auto& endpoint : releases.endpoints) {
    // The stored name becomes the full endpoint path here, so the list can be passed to
    // log_releases_given_up as it is.
    endpoint.append(".Interacting");
    releases.writes.push_back(write_interacting_off(on, endpoint));
  }
  return releases;
}

void DirectInputWriter::log_releases_given_up(const std::vector<std::string>& endpoints) {
  if (endpoints.empty()) return;
  std::string given_up;
  for (const auto& endpoint : endpoints)
    given_up.append(given_up.empty() ? "" : ", ").append(endpoint);
  LOG_WARN(kDirectWriterTarget,
           "Train Sim World did not answer the end of control interactions in time; given up",
           {{"endpoints", given_up}});
}

// --- Virtual accumulators ------------------------------------------------------------------

float advance_virtual_accumulator(VirtualAccumulatorMap& map, std::uint32_t binding_id, float input,
                                  float dead_zone, float rate, bool invert,
                                  const DirectInputNode& range, common::MonoInstant now) {
  // An existing entry is left as it is. A new one starts with `now` as its last update, so no time
  // has elapsed and its first step adds no travel.
  auto [it, created] = map.try_emplace(
      binding_id, VirtualAccumulator{now, range.default_input_value, range.default_input_value});
  VirtualAccumulator& acc = it->second;
  (void)created;

  float elapsed = 0.0f;
  // A time that is not later than the last update counts as no time, so the value cannot run
  // backwards.
  if (now > acc.last_update) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - acc.last_update).count();
    elapsed = static_cast<float>(ns / 1'000'000'000) +
              static_cast<float>(ns % 1'000'000'000) / 1'000'000'000.0f;
  }
  // Updated before the dead zone check, so that time spent at rest is not counted as travel once
  // the input moves again.
  acc.last_update = now;

  // Written as a negation so that a NaN input or dead zone also leaves the value alone. An input
  // exactly at the dead zone does move it.
  if (!(dead_zone <= std::fabs(input))) return acc.value;
  if (invert) input = -input;
  // From 0.5 with rate 0.5 and input 0.8, a step of 0.02 s gives 0.508. A gap of 2 s counts as 0.1
  // s and gives 0.54, so a stall does not make the control jump.
  float value = rate * input * std::fmin(elapsed, 0.1f) + acc.value;
  // A range the simulator reported upside down is still a range; a NaN bound is no bound.
  float lo = range.minimum_input_value;
  float hi = range.maximum_input_value;
  if (lo > hi) std::swap(lo, hi);
  if (value < lo) value = lo;
  if (value > hi) value = hi;
  acc.value = value;
  return value;
}

float advance_virtual_accumulator(VirtualAccumulatorMap& map, std::uint32_t binding_id, float input,
                                  float dead_zone, float rate, bool invert,
                                  const DirectInputNode& range) {
  return advance_virtual_accumulator(map, binding_id, input, dead_zone, rate, invert, range,
                                     std::chrono::steady_clock::now());
}

std::optional<float> virtual_accumulator_value(const VirtualAccumulatorMap& map,
                                               std::uint32_t binding_id) {
  // Uses find so that asking about a binding that has not been advanced yet creates no entry.
  auto it = map.find(binding_id);
  if (it == map.end()) return std::nullopt;
  return it->second.value;
}

std::unordered_set<std::string> known_input_identifiers(
    const input_keyboard::action_map::ControlCatalog& catalog) {
  // An identifier shared by several controls or split targets is kept once, and those without one
  // are skipped.
  std::unordered_set<std::string> ids;
  for (const auto& tab : catalog.tabs) {
    for (const auto& group : tab.groups) {
      for (const auto& control : group.controls) {
        if (control.input_identifier) ids.insert(*control.input_identifier);
        for (const auto& split : control.split_targets) {
          if (split.input_identifier) ids.insert(*split.input_identifier);
        }
      }
    }
  }
  return ids;
}

}  // namespace dispatcher
