// A fake Train Sim World external-interface server for tests and for running the program by
// hand: plain HTTP on 127.0.0.1 (an ephemeral port unless one is asked for), the
// "DTGCommKey" key check, a scripted node tree with a player train whose values tests can
// change, subscriptions, injected delays, hangs, errors and disconnects, and a log of every
// request received. It runs on a thread of its own; every member may be called from any
// thread.
//
//   fake_tsw::Server server;                  // listening, with the default train
//   server.set_value("CurrentDrivableActor/Throttle(Lever).InputValue", 0.5);
//   server.add_fault(fake_tsw::Fault::hang("/info"));
//
// The default train has the DriverInput controls that direct input writes drive (identifier,
// range, default value, display description, ".InputValue" and ".Interacting").
//
// Routes: GET /info, GET /list, GET /list/{node path}, GET /get/{endpoint},
// PATCH /set/{endpoint}?Value={text}, POST /subscription/{endpoint}?Subscription={id},
// POST /subscription?Subscription={id}&Path={endpoint}, GET and DELETE
// /subscription?Subscription={id}, GET /listsubscriptions.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake_tsw {

struct RecordedRequest {
  std::uint64_t connection = 0;  // 1 for the first connection accepted, and so on
  std::string method;            // "GET", "PATCH", ...
  std::string target;            // as received, e.g. "/set/A.B?Value=0.5"
  std::string path;              // the target's path, percent-decoded
  std::vector<std::pair<std::string, std::string>> query;  // form-decoded, in order
  std::optional<std::string> key;                          // the "DTGCommKey" header
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first query value of that name.
  std::optional<std::string> query_value(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

enum class FaultAction {
  Delay,       // answer normally after `delay`
  Hang,        // never answer; the connection stays open until the client gives up
  Status,      // answer with `status` and `body` instead
  Disconnect,  // close the connection without answering
  StallBody,   // send the head and part of the body, then nothing more
  Hold,        // answer normally once Server::release_held is called
};

// Applies to requests whose method (empty: any) and decoded path prefix match, the first
// matching fault in the order added, `times` times (negative: for good).
struct Fault {
  std::string method;
  std::string path_prefix;
  FaultAction action = FaultAction::Status;
  std::chrono::milliseconds delay{0};
  unsigned status = 500;
  std::string body;
  int times = -1;

  static Fault hang(std::string path_prefix);
  static Fault disconnect(std::string path_prefix);
  static Fault stall_body(std::string path_prefix);
  static Fault delay_by(std::string path_prefix, std::chrono::milliseconds delay);
  static Fault hold(std::string path_prefix);
  static Fault answer(std::string path_prefix, unsigned status, std::string body = {});
  // Only for requests of this method ("GET", "POST", ...).
  Fault& only(std::string method_name);
  // Only for the next n matching requests.
  Fault& next(int n);
};

// How listings are answered: the node-shaped object ("NodeName", "NodePath", "Nodes",
// "Endpoints"), an object of only "Nodes" and "Endpoints" whose nodes carry "Name", or a
// node-shaped object whose child nodes are bare names.
enum class ListShape { Node, List, Names };
// How reads are answered: {"Values": {name: value}} or {"Value": value}.
enum class ReadShape { Values, Value };

struct Options {
  std::string api_key = "fake-comm-api-key";
  bool check_key = true;
  // When false, POST /subscription/{endpoint} answers 404, as games that take only the
  // query form do.
  bool subscription_path_form = true;
  std::uint16_t port = 0;  // 0: ephemeral
  bool default_train = true;
  ListShape list_shape = ListShape::Node;
  // Listings include this many levels below the listed node; deeper ones are left out and
  // counted in their parent's "CollapsedChildren". None: the whole subtree.
  std::optional<unsigned> list_depth;
  ReadShape read_shape = ReadShape::Values;
};

// The key file of the program run by hand: the key of an existing file is taken (trimmed),
// otherwise `key` is written to a new one. Gives the key in use and whether it was written,
// or a reason.
struct KeyFile {
  std::string key;
  bool written = false;
};
std::optional<KeyFile> take_or_write_key_file(const std::filesystem::path& path,
                                              const std::string& key, std::string& reason);

// The player train of the default tree.
inline constexpr std::string_view kTrainObjectClass = "BP_Fake_BR146_Loco_C";
inline constexpr std::string_view kTrainObjectName = "BP_Fake_BR146_Loco_C_2147480001";
inline constexpr std::uint32_t kBuildNumber = 6123;
inline constexpr std::uint32_t kApiVersion = 1;

struct EndpointSpec {
  std::string name;  // below its node, e.g. "InputValue" or "Function.GetNotchCount"
  nlohmann::json value;
  std::optional<std::string> type;
  bool writable = false;
  // The member name of the value in answers; empty: "ReturnValue" for functions, otherwise
  // the endpoint's last segment. A value of null answers "failed to return valid data".
  std::string value_name;
};

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  std::string host() const { return "127.0.0.1"; }
  const std::string& api_key() const;
  std::string base_url() const;

  // The node tree. Node paths are below Root and without "Root/", such as
  // "CurrentDrivableActor/Throttle(Lever)"; missing parents are created.
  void add_node(std::string_view node_path);
  void add_endpoint(std::string_view node_path, EndpointSpec endpoint);
  void remove_node(std::string_view node_path);
  void clear_tree();
  void load_default_tree();
  // Endpoint paths as the client sends them: "CurrentDrivableActor/Throttle(Lever).InputValue".
  // Setting a value of an endpoint that does not exist adds it (not writable).
  void set_value(std::string_view endpoint_path, nlohmann::json value);
  std::optional<nlohmann::json> value(std::string_view endpoint_path) const;
  void set_build_number(std::uint32_t build);

  void add_fault(Fault fault);
  void clear_faults();
  // Answers every request that a Hold fault keeps, and those it meets until a Hold is added
  // again.
  void release_held();

  // The game goes away: nothing listens and open connections are closed. It comes back on
  // the same port.
  void stop_listening();
  void start_listening();

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  std::uint64_t connections_accepted() const;

  // Subscription id to the endpoint paths subscribed under it, in order.
  std::map<std::uint32_t, std::vector<std::string>> subscriptions() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake_tsw
