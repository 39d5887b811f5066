/*
 * Simulates the game's HTTP interface over a tree of nodes with endpoints, on a thread of its own.
 * A session coroutine per connection turns each request into a record, logs it, applies the first
 * matching fault and otherwise lets the request handler read or change the tree and the
 * subscriptions. Tests script and inspect the same state through the server's methods, under one
 * mutex. Sockets, the acceptor and held timers belong to the server's thread instead, so methods
 * that touch them post their work there and wait. A ready-made train tree is built at the end.
 */
#include "testing/fake_tsw/fake_tsw.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <future>
#include <mutex>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/percent.hpp"
#include "common/unicode.hpp"

namespace fake_tsw {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

// Completion token that hands the error code back as the first tuple element instead of throwing,
// so each coroutine tests it and ends in the normal flow.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// One level of the tree. Children are held by pointer, so a Node keeps its address while siblings
// are added; endpoints are held by value, so a pointer to one lasts only until that vector
// changes.
struct Node {
  std::string name;
  std::vector<std::unique_ptr<Node>> children;
  std::vector<EndpointSpec> endpoints;

  // Names compare exactly, case included, and the first match wins.
  Node* child(std::string_view n) const {
    for (const auto& c : children)
      if (c->name == n) return c.get();
    return nullptr;
  }
  EndpointSpec* endpoint(std::string_view n) {
    for (auto& e : endpoints)
      if (e.name == n) return &e;
    return nullptr;
  }
};

// Empty segments are dropped, so "/A//B/" gives "A" and "B", and an empty path gives no segments,
// which the lookups take as the root.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last segment is also stored.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) out.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// For header names, which HTTP compares without regard to case. The casts matter because
// std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
// An empty prefix matches everything, which lets a fault with no path prefix apply to every
// request.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "A/B.C.D" names the endpoint "C.D" of the node "A/B".
std::optional<std::pair<std::string, std::string>> split_endpoint(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // The search starts after the last slash, so dots in parent names do not count: "A.x/B.C.D"
  // gives the node "A.x/B" and the endpoint "C.D".
  std::size_t dot = path.find('.', slash == std::string_view::npos ? 0 : slash + 1);
  // No dot, a dot at the very start or a dot as the last character leaves the node or the endpoint
  // without a name.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= path.size()) return std::nullopt;
  return std::make_pair(std::string(path.substr(0, dot)), std::string(path.substr(dot + 1)));
}

// The key under which a value is reported. An explicit name wins; a function answers as
// "ReturnValue"; otherwise the part after the last dot is used, so "Property.Pressure" gives
// "Pressure" and "InputValue" stays as it is.
std::string value_name_of(const EndpointSpec& e) {
  if (!e.value_name.empty()) return e.value_name;
  if (starts_with(e.name, "Function.")) return "ReturnValue";
  std::size_t dot = e.name.rfind('.');
  return dot == std::string::npos ? e.name : e.name.substr(dot + 1);
}

// Counts every level below the node but not the node itself: one child with two children of its
// own gives 3.
std::uint32_t descendant_count(const Node& node) {
  std::uint32_t n = 0;
  for (const auto& c : node.children) n += 1 + descendant_count(*c);
  return n;
}

// `depth`: the levels of children still to include; none for all.
json listing_of(const Node& node, const std::string& path, ListShape shape,
                std::optional<unsigned> depth) {
  json j = json::object();
  if (shape == ListShape::List) {
    j["Name"] = node.name;
  } else {
    j["NodePath"] = path;
    j["NodeName"] = node.name;
  }
  if (!node.children.empty()) {
    // The level at which the listing stops: a count replaces the children. With a depth of 1 the
    // children are listed, and each of them that has children shows only its count.
    if (depth && *depth == 0) {
      j["CollapsedChildren"] = descendant_count(node);
    } else {
      json nodes = json::array();
      for (const auto& c : node.children) {
        // Children are plain strings in this shape, so the listing never goes further down than
        // one level.
        if (shape == ListShape::Names) {
          nodes.push_back(c->name);
        } else {
          // Left empty when there is no limit, so that the whole subtree is listed.
          std::optional<unsigned> below;
          if (depth) below = *depth - 1;
          nodes.push_back(listing_of(*c, path + "/" + c->name, shape, below));
        }
      }
      j["Nodes"] = std::move(nodes);
    }
  }
  // A node without endpoints has no "Endpoints" member at all, just as a leaf has neither "Nodes"
  // nor "CollapsedChildren".
  if (!node.endpoints.empty()) {
    json endpoints = json::array();
    for (const auto& e : node.endpoints) {
      json entry = {{"Name", e.name}, {"Writable", e.writable}};
      if (e.type) entry["Type"] = *e.type;
      endpoints.push_back(std::move(entry));
    }
    j["Endpoints"] = std::move(endpoints);
  }
  return j;
}

struct Answer {
  unsigned status = 200;
  std::string body;
};

Answer json_answer(unsigned status, const json& body) { return {status, body.dump()}; }

// Declared here because the server's constructor needs it; the definition stands in the second
// unnamed namespace at the end, which is the same namespace within one source file.
void build_default_tree(Node& root);

}  // namespace

// The base of the other factories, which call it for the path prefix and then replace the action.
Fault Fault::hang(std::string path_prefix) {
  Fault f;
  f.path_prefix = std::move(path_prefix);
  f.action = FaultAction::Hang;
  return f;
}
Fault Fault::disconnect(std::string path_prefix) {
  Fault f = hang(std::move(path_prefix));
  f.action = FaultAction::Disconnect;
  return f;
}
Fault Fault::stall_body(std::string path_prefix) {
  Fault f = hang(std::move(path_prefix));
  f.action = FaultAction::StallBody;
  return f;
}
Fault Fault::delay_by(std::string path_prefix, std::chrono::milliseconds delay) {
  Fault f = hang(std::move(path_prefix));
  f.action = FaultAction::Delay;
  f.delay = delay;
  return f;
}
Fault Fault::hold(std::string path_prefix) {
  Fault f = hang(std::move(path_prefix));
  f.action = FaultAction::Hold;
  return f;
}
Fault Fault::answer(std::string path_prefix, unsigned status, std::string body) {
  Fault f = hang(std::move(path_prefix));
  f.action = FaultAction::Status;
  f.status = status;
  f.body = std::move(body);
  return f;
}
// Limits the fault to one HTTP method; an empty method matches all. Both this and next() return
// the fault itself so that calls chain, as in Fault::hang("/get/").only("GET").next(2).
Fault& Fault::only(std::string method_name) {
  method = std::move(method_name);
  return *this;
}
// A positive count is used up by matching requests, after which the fault is removed. With 0 or
// less it is not counted down and stays until the faults are cleared.
Fault& Fault::next(int n) {
  times = n;
  return *this;
}

// A key already in the file takes precedence over the given one, so the caller must use the
// returned key. The flag in the result is true only when this call wrote the file. On failure the
// result is empty and `reason` says why.
std::optional<KeyFile> take_or_write_key_file(const std::filesystem::path& path,
                                              const std::string& key, std::string& reason) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto text = common::read_file(path);
    if (!text) {
      reason = text.error().message;
      return std::nullopt;
    }
    // Trimmed so that a line break after the key in the file does not become part of it. A file
    // with only white space is an error and is not overwritten.
    std::string taken(common::trim_white_space(*text));
    if (taken.empty()) {
      reason = path.string() + " holds no key";
      return std::nullopt;
    }
    return KeyFile{std::move(taken), false};
  }
  // The outcome is not checked here; the reason a caller gets comes from the write that follows.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (auto written = common::write_file_atomic(path, key); !written) {
    reason = written.error().message;
    return std::nullopt;
  }
  return KeyFile{key, true};
}

// The first of several equal names wins. A name given without a value yields an empty string,
// which differs from the empty optional for a name that is absent.
std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// State and coroutines of the server. Members fall into two groups: those used on the server's
// thread, which need no lock, and those below the mutex, which need it on every thread once the
// server runs.
struct Server::Impl {
  Options options;
  asio::io_context io;
  // Keeps run() from returning when nothing is pending, as after stop_listening; otherwise the
  // thread would end and later posted work would never run.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  // 0 asks for a free port. The first listen() stores the real one here, so listening again binds
  // the same port and clients can reconnect to the same address.
  std::uint16_t port = 0;

  // Only touched on the server's thread.
  std::optional<tcp::acceptor> acceptor;
  // Weak, because each session owns its stream; the map only lets close_all reach the connections
  // that are still open.
  std::map<std::uint64_t, std::weak_ptr<beast::tcp_stream>> open_streams;
  // The timers of the requests a Hold keeps, and whether they were released.
  std::vector<asio::steady_timer*> held;
  bool released = false;

  // Guards the members below. It is not recursive, so the helpers that work on them expect the
  // caller to hold it and do not lock it themselves.
  mutable std::mutex mutex;
  Node root{"Root", {}, {}};
  std::vector<Fault> faults;
  std::vector<RecordedRequest> log;
  std::map<std::uint32_t, std::vector<std::string>> subscriptions;
  std::uint32_t build_number = kBuildNumber;
  std::uint64_t next_connection = 1;

  // Runs `f` on the server's thread and blocks until it is done, which is why capturing by
  // reference works. Calling it on that same thread would wait forever, and so could calling it
  // with the mutex held, since a session ahead in the queue may need that mutex.
  template <class F>
  void on_thread(F&& f) {
    std::promise<void> done;
    asio::post(io, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Runs either in the constructor, before the thread exists, or on the server's thread.
  void listen() {
    acceptor.emplace(io);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    acceptor->open(endpoint.protocol());
    // Lets the same port be bound again although connections of the earlier listener may still
    // linger in the system.
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    port = acceptor->local_endpoint().port();
    asio::co_spawn(io, accept_loop(&*acceptor), asio::detached);
  }

  // Closing a socket makes the pending read or write of its session fail, and that ends the
  // session. Error codes are discarded because the peer may have closed first. A request kept by a
  // Hold waits on its timer, not on the socket, so this does not wake it.
  void close_all() {
    if (acceptor) {
      boost::system::error_code ec;
      acceptor->close(ec);
    }
    for (auto& [id, weak] : open_streams)
      if (auto s = weak.lock()) {
        boost::system::error_code ec;
        s->socket().shutdown(tcp::socket::shutdown_both, ec);
        s->socket().close(ec);
      }
    open_streams.clear();
  }

  asio::awaitable<void> accept_loop(tcp::acceptor* a) {
    for (;;) {
      auto [ec, socket] = co_await a->async_accept(kTuple);
      // Closing the acceptor completes the pending accept with an error, which is how the loop
      // ends.
      if (ec) co_return;
      std::uint64_t id;
      {
        std::lock_guard lock(mutex);
        id = next_connection++;
      }
      auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
      open_streams[id] = stream;
      // The session gets its own shared pointer, which keeps the stream alive while it runs.
      asio::co_spawn(io, session(stream, id), asio::detached);
    }
  }

  // Waits until the peer closes the connection or the server closes it.
  static asio::awaitable<void> wait_for_close(beast::tcp_stream& stream) {
    // Bytes that arrive are read and thrown away; only an error or the end of the stream ends the
    // wait.
    char scratch[512];
    for (;;) {
      auto [ec, n] = co_await stream.socket().async_read_some(asio::buffer(scratch), kTuple);
      (void)n;
      if (ec) co_return;
    }
  }

  asio::awaitable<void> session(std::shared_ptr<beast::tcp_stream> stream, std::uint64_t id) {
    // Lives as long as the connection, since one read may already take in the beginning of the
    // next request.
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      auto [ec, n] = co_await bhttp::async_read(*stream, buffer, req, kTuple);
      (void)n;
      if (ec) break;
      RecordedRequest record = record_of(req, id);
      std::optional<Fault> fault;
      {
        std::lock_guard lock(mutex);
        // Logged before any fault acts, so requests that hang or are cut off are visible to the
        // test as well.
        log.push_back(record);
        // Faults are tried in the order they were added, and the first match ends the search. The
        // prefix is compared with the decoded path without its query.
        for (auto it = faults.begin(); it != faults.end(); ++it) {
          if (!it->method.empty() && it->method != record.method) continue;
          if (!starts_with(record.path, it->path_prefix)) continue;
          // Copied before the erase below, and so also unaffected by clear_faults while this
          // request waits. With next(2), the first match lowers the count to 1 and the second to
          // 0, which removes the fault.
          fault = *it;
          if (it->times > 0 && --it->times == 0) faults.erase(it);
          break;
        }
      }
      Answer answer;
      bool end_session = false;
      if (fault) {
        switch (fault->action) {
          case FaultAction::Hang:
            co_await wait_for_close(*stream);
            end_session = true;
            break;
          case FaultAction::Disconnect: {
            boost::system::error_code ignored;
            stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
            stream->socket().close(ignored);
            end_session = true;
            break;
          }
          case FaultAction::StallBody: {
            // Written by hand because the library would compute a correct length. The head
            // promises 1000 bytes and only the 10 of {"Result": follow, so the client is left
            // waiting for the other 990.
            std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                "Content-Length: 1000\r\n\r\n{\"Result\":";
            auto [wec, wn] =
                co_await asio::async_write(stream->socket(), asio::buffer(head), kTuple);
            (void)wn;
            if (!wec) co_await wait_for_close(*stream);
            end_session = true;
            break;
          }
          case FaultAction::Delay: {
            asio::steady_timer timer(io, fault->delay);
            co_await timer.async_wait(kTuple);
            // Handled after the wait, so the answer shows the tree as it is then, and a write
            // takes effect only then.
            answer = handle(record);
            break;
          }
          case FaultAction::Hold: {
            // Never expires by itself; only the cancel in release_held wakes it. The error that
            // the cancel produces is returned in the tuple and ignored.
            asio::steady_timer timer(io, asio::steady_timer::time_point::max());
            // A request that comes after the release passes straight through, even though its Hold
            // fault may still be in the list.
            if (!released) {
              held.push_back(&timer);
              co_await timer.async_wait(kTuple);
              // The timer lives in this coroutine, so its pointer must leave the list before the
              // block ends.
              std::erase(held, &timer);
            }
            answer = handle(record);
            break;
          }
          case FaultAction::Status:
            // The handler is skipped: the key is not checked and neither tree nor subscriptions
            // change.
            answer = {fault->status, fault->body};
            break;
        }
      } else {
        answer = handle(record);
      }
      if (end_session) break;
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(answer.status), 11};
      res.set(bhttp::field::server, "fake_tsw");
      res.set(bhttp::field::content_type, "application/json; charset=utf-8");
      res.keep_alive(req.keep_alive());
      res.body() = std::move(answer.body);
      // Must follow the body, because it sets Content-Length from it.
      res.prepare_payload();
      auto [wec, wn] = co_await bhttp::async_write(*stream, res, kTuple);
      (void)wn;
      if (wec || !req.keep_alive()) break;
    }
    boost::system::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
    // Has no effect if close_all has already emptied the map.
    open_streams.erase(id);
  }

  static RecordedRequest record_of(const bhttp::request<bhttp::string_body>& req,
                                   std::uint64_t id) {
    RecordedRequest r;
    r.connection = id;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    std::string_view target = r.target;
    std::size_t q = target.find('?');
    // Without a query `q` is npos, and substr then takes the whole target.
    r.path = common::percent_decode(target.substr(0, q), false);
    if (q != std::string_view::npos) {
      std::string_view query = target.substr(q + 1);
      std::size_t start = 0;
      for (std::size_t i = 0; i <= query.size(); ++i) {
        // The query is split before decoding, so an encoded "&" or "=" inside a value does not
        // divide it. Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c".
        // Empty parts, as in "a=1&&b=2", are skipped.
        if (i == query.size() || query[i] == '&') {
          std::string_view pair = query.substr(start, i - start);
          if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            r.query.emplace_back(common::percent_decode(pair.substr(0, eq), true),
                                 eq == std::string_view::npos
                                     ? std::string()
                                     : common::percent_decode(pair.substr(eq + 1), true));
          }
          start = i + 1;
        }
      }
    }
    for (const auto& field : req) {
      r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      // The key is kept apart for the check in handle(); if the header is repeated, the last one
      // counts.
      if (iequals(field.name_string(), "DTGCommKey")) r.key = std::string(field.value());
    }
    r.body = req.body();
    return r;
  }

  // An empty path gives the root, and null means that some segment does not exist.
  Node* find_node(std::string_view node_path) {
    Node* n = &root;
    for (const auto& seg : split_path(node_path)) {
      n = n->child(seg);
      if (!n) return nullptr;
    }
    return n;
  }

  // Like find_node, but adds every missing segment on the way as an empty node. The reference
  // stays valid while other nodes are added.
  Node& make_node(std::string_view node_path) {
    Node* n = &root;
    for (const auto& seg : split_path(node_path)) {
      Node* c = n->child(seg);
      if (!c) {
        n->children.push_back(std::make_unique<Node>(Node{seg, {}, {}}));
        c = n->children.back().get();
      }
      n = c;
    }
    return *n;
  }

  EndpointSpec* find_endpoint(std::string_view endpoint_path) {
    auto parts = split_endpoint(endpoint_path);
    if (!parts) return nullptr;
    Node* n = find_node(parts->first);
    return n ? n->endpoint(parts->second) : nullptr;
  }

  static std::optional<std::uint32_t> parse_id(const std::optional<std::string>& text) {
    // Ten digits are enough for the largest 32-bit number, 4294967295, and cannot overflow the
    // 64-bit sum. 9999999999 passes this test and is refused by the range check below.
    if (!text || text->empty() || text->size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : *text) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }

  static Answer not_found() {
    return json_answer(404, {{"Result", "Error"}, {"Message", "Failed to find node"}});
  }
  static Answer success() { return json_answer(200, {{"Result", "Success"}}); }

  // Routes one request while holding the mutex to the end, so each answer comes from one
  // consistent state. The key is checked first, so a wrong key gives 403 for any path, known or
  // not.
  Answer handle(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    if (options.check_key && r.key != options.api_key) {
      return json_answer(
          403, {{"errorCode", "dtg.comm.InvalidKey"}, {"errorMessage", "API Key invalid"}});
    }
    const std::string& m = r.method;
    const std::string& p = r.path;
    if (m == "GET" && p == "/info") return info();
    if (m == "GET" && (p == "/list" || p == "/list/")) return list("");
    // The numbers cut off the route itself: "/list/" has 6 characters, "/get/" 5, "/set/" 5 and
    // "/subscription/" 14.
    if (m == "GET" && starts_with(p, "/list/")) return list(p.substr(6));
    if (m == "GET" && starts_with(p, "/get/")) return get(p.substr(5));
    if (m == "PATCH" && starts_with(p, "/set/")) return set(p.substr(5), r.query_value("Value"));
    if (m == "POST" && starts_with(p, "/subscription/")) {
      // The form with the endpoint in the path can be switched off; then clients get a 404 and
      // have to use the query form.
      if (!options.subscription_path_form) return not_found();
      return subscribe(p.substr(14), r.query_value("Subscription"));
    }
    if (p == "/subscription") {
      auto id = parse_id(r.query_value("Subscription"));
      if (m == "POST")
        return subscribe(r.query_value("Path").value_or(""), r.query_value("Subscription"));
      // POST has returned by now, and its missing id is reported by subscribe(). Every other
      // method needs a valid id here.
      if (!id) return json_answer(400, {{"Result", "Error"}, {"Message", "Missing Subscription"}});
      if (m == "GET") return read_subscription(*id);
      if (m == "DELETE") {
        if (!subscriptions.erase(*id)) return not_found();
        return success();
      }
    }
    if (m == "GET" && p == "/listsubscriptions") {
      json list = json::array();
      for (const auto& [id, paths] : subscriptions)
        list.push_back({{"SubscriptionID", id}, {"Paths", paths}});
      return json_answer(200, {{"Subscriptions", list}});
    }
    // Reached when no route above took the request: a known route with another method gives 405,
    // anything else 404. Prefixes are compared, so "/listsubscriptions" is covered by "/list".
    if (starts_with(p, "/info") || starts_with(p, "/list") || starts_with(p, "/get") ||
        starts_with(p, "/set") || starts_with(p, "/subscription")) {
      return json_answer(405, {{"Result", "Error"}, {"Message", "Method not allowed"}});
    }
    return not_found();
  }

  Answer info() const {
    return json_answer(200, {{"Meta",
                              {{"Worker", "DTGCommWorkerRC"},
                               {"GameName", "Train Sim World 6"},
                               {"GameBuildNumber", build_number},
                               {"APIVersion", kApiVersion},
                               {"GameInstanceID", "fake-tsw-instance-0001"}}},
                             {"HttpRoutes", json::array({"/info", "/list", "/get", "/set",
                                                         "/subscription", "/listsubscriptions"})}});
  }

  // Takes paths with or without a leading "Root" and always reports them with it: "DriverInput"
  // and "Root/DriverInput" both give the NodePath "Root/DriverInput". get() and set() do not strip
  // it.
  Answer list(std::string_view node_path) {
    std::string path(node_path);
    while (starts_with(path, "Root/")) path.erase(0, 5);
    if (path == "Root") path.clear();
    Node* n = find_node(path);
    if (!n) return not_found();
    json j = listing_of(*n, path.empty() ? "Root" : "Root/" + path, options.list_shape,
                        options.list_depth);
    // The list shape answers with the listed node's members only.
    if (options.list_shape == ListShape::List) j.erase("Name");
    j["Result"] = "Success";
    return json_answer(200, j);
  }

  Answer get(std::string_view endpoint_path) {
    EndpointSpec* e = find_endpoint(endpoint_path);
    if (!e) return not_found();
    // A null value stands for a function that fails. The status is still 200, so a client has to
    // look at "Result" to notice it.
    if (e->value.is_null()) {
      return json_answer(
          200, {{"Result", "Error"}, {"Message", "Function failed to return valid data"}});
    }
    if (options.read_shape == ReadShape::Value)
      return json_answer(200, {{"Result", "Success"}, {"Value", e->value}});
    // In this shape the value sits under its own name, for example {"Values":{"Speed (ms)":0.0}}.
    return json_answer(200, {{"Result", "Success"}, {"Values", {{value_name_of(*e), e->value}}}});
  }

  // The checks run in a fixed order: an unknown endpoint gives 404, a read-only one gives 200 with
  // an error result, and only then does a missing value give 400.
  Answer set(std::string_view endpoint_path, const std::optional<std::string>& text) {
    EndpointSpec* e = find_endpoint(endpoint_path);
    if (!e) return not_found();
    if (!e->writable)
      return json_answer(200, {{"Result", "Error"}, {"Message", "Endpoint is not writable"}});
    if (!text) return json_answer(400, {{"Result", "Error"}, {"Message", "Missing Value"}});
    // Parses without exceptions. "0.5" becomes a number and "true" a boolean; text that is not
    // JSON, such as abc, is stored as a string.
    json value = json::parse(*text, nullptr, false);
    if (value.is_discarded()) value = *text;
    e->value = std::move(value);
    return success();
  }

  // Adds one path to a subscription, creating it on first use; a path already there is not added
  // twice. The endpoint need not exist: that shows only when the subscription is read.
  Answer subscribe(std::string_view endpoint_path, const std::optional<std::string>& id_text) {
    auto id = parse_id(id_text);
    if (!id || endpoint_path.empty()) {
      return json_answer(400, {{"Result", "Error"}, {"Message", "Missing Subscription or Path"}});
    }
    auto& paths = subscriptions[*id];
    std::string path(endpoint_path);
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    return success();
  }

  Answer read_subscription(std::uint32_t id) {
    auto it = subscriptions.find(id);
    if (it == subscriptions.end()) return not_found();
    json entries = json::array();
    for (const auto& path : it->second) {
      // Looked up anew on each read, so the entry follows changes to the tree. An endpoint that is
      // gone gives NodeValid false and null values, while one whose value is null stays valid with
      // an empty object.
      EndpointSpec* e = find_endpoint(path);
      json entry = {{"Path", path}, {"NodeValid", e != nullptr}};
      if (!e)
        entry["Values"] = nullptr;
      else if (e->value.is_null())
        entry["Values"] = json::object();
      else
        entry["Values"] = {{value_name_of(*e), e->value}};
      entries.push_back(std::move(entry));
    }
    return json_answer(200, {{"RequestedSubscriptionID", id}, {"Entries", entries}});
  }
};

// Tree and listener are ready before the thread starts, so no lock is needed here, and port()
// gives the real port as soon as the constructor returns.
Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->port = impl_->options.port;
  if (impl_->options.default_train) build_default_tree(impl_->root);
  impl_->work.emplace(impl_->io.get_executor());
  impl_->listen();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// The connections are closed on the server's thread, which must still be running for that, so this
// comes before the stop. stop() then ends run() even if a held request is still waiting, and the
// join can finish.
Server::~Server() {
  impl_->on_thread([this] { impl_->close_all(); });
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t Server::port() const { return impl_->port; }
const std::string& Server::api_key() const { return impl_->options.api_key; }
std::string Server::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void Server::add_node(std::string_view node_path) {
  std::lock_guard lock(impl_->mutex);
  impl_->make_node(node_path);
}

// An endpoint of the same name is replaced in place, so the order in listings stays; missing nodes
// are created.
void Server::add_endpoint(std::string_view node_path, EndpointSpec endpoint) {
  std::lock_guard lock(impl_->mutex);
  Node& n = impl_->make_node(node_path);
  if (EndpointSpec* existing = n.endpoint(endpoint.name))
    *existing = std::move(endpoint);
  else
    n.endpoints.push_back(std::move(endpoint));
}

void Server::remove_node(std::string_view node_path) {
  std::lock_guard lock(impl_->mutex);
  auto segments = split_path(node_path);
  if (segments.empty()) return;
  std::string parent_path;
  // Rebuilds the path of the parent: "A/B/C" gives "A/B/", and a single segment gives an empty
  // path, which is the root. The node goes with its whole subtree; the root itself cannot be
  // removed.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) parent_path += segments[i] + "/";
  Node* parent = impl_->find_node(parent_path);
  if (!parent) return;
  auto& c = parent->children;
  c.erase(
      std::remove_if(c.begin(), c.end(), [&](const auto& n) { return n->name == segments.back(); }),
      c.end());
}

void Server::clear_tree() {
  std::lock_guard lock(impl_->mutex);
  // Subscriptions are left alone; their paths read as invalid until the endpoints exist again.
  impl_->root.children.clear();
  impl_->root.endpoints.clear();
}

void Server::load_default_tree() {
  std::lock_guard lock(impl_->mutex);
  // Emptied first because build_default_tree only appends and would otherwise leave every node
  // there twice.
  impl_->root.children.clear();
  impl_->root.endpoints.clear();
  build_default_tree(impl_->root);
}

// Sets the value whether or not the endpoint is writable, since that flag binds only HTTP clients.
// A missing endpoint is created as read-only and without a type; a path that names no endpoint is
// ignored.
void Server::set_value(std::string_view endpoint_path, json value) {
  std::lock_guard lock(impl_->mutex);
  if (EndpointSpec* e = impl_->find_endpoint(endpoint_path)) {
    e->value = std::move(value);
    return;
  }
  auto parts = split_endpoint(endpoint_path);
  if (!parts) return;
  impl_->make_node(parts->first)
      .endpoints.push_back(EndpointSpec{parts->second, std::move(value), {}, false, {}});
}

// An empty result means there is no such endpoint, while an endpoint with a null value returns a
// JSON null.
std::optional<json> Server::value(std::string_view endpoint_path) const {
  std::lock_guard lock(impl_->mutex);
  if (EndpointSpec* e = impl_->find_endpoint(endpoint_path)) return e->value;
  return std::nullopt;
}

void Server::set_build_number(std::uint32_t build) {
  std::lock_guard lock(impl_->mutex);
  impl_->build_number = build;
}

void Server::add_fault(Fault fault) {
  // Arms holding again after an earlier release_held. It is done before the mutex is taken,
  // because on_thread waits for the server's thread, which may itself be waiting for that mutex.
  if (fault.action == FaultAction::Hold) impl_->on_thread([this] { impl_->released = false; });
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(std::move(fault));
}

void Server::release_held() {
  impl_->on_thread([this] {
    // Stays set until the next Hold fault is added. cancel() only queues the wake-up, so the
    // sessions remove their timers after this loop and not during it.
    impl_->released = true;
    for (auto* timer : impl_->held) timer->cancel();
  });
}

// Requests already caught by a fault stay in it, because each session works on its own copy.
void Server::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

// Also drops the open connections. The thread keeps running, so start_listening can bring the
// server back on the same port, with tree, log and subscriptions kept.
void Server::stop_listening() {
  impl_->on_thread([this] {
    impl_->close_all();
    impl_->acceptor.reset();
  });
}

void Server::start_listening() {
  impl_->on_thread([this] {
    if (!impl_->acceptor) impl_->listen();
  });
}

std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t Server::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

void Server::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

std::uint64_t Server::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  // Ids start at 1 and rise by one per connection, so the next id less one is the count.
  return impl_->next_connection - 1;
}

std::map<std::uint32_t, std::vector<std::string>> Server::subscriptions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->subscriptions;
}

namespace {

// Shorthand for the tree below: read-only, without a type and with a derived value name unless
// stated otherwise.
EndpointSpec ep(std::string name, json value, std::optional<std::string> type = std::nullopt,
                bool writable = false, std::string value_name = {}) {
  return EndpointSpec{std::move(name), std::move(value), std::move(type), writable,
                      std::move(value_name)};
}

// A lever, button or switch: its input value with range and notches, as the game lists them.
void add_control(Node& actor, const std::string& name, double value, double min, double max,
                 int notches) {
  // Only InputValue can be written over HTTP. The other endpoints keep the values given here and
  // do not follow it: after a write the notch index still reads 0.
  auto node = std::make_unique<Node>(Node{name, {}, {}});
  node->endpoints.push_back(ep("InputValue", value, "Float", true));
  node->endpoints.push_back(ep("Function.GetMinimumInputValue", min));
  node->endpoints.push_back(ep("Function.GetMaximumInputValue", max));
  node->endpoints.push_back(ep("Function.GetNotchCount", notches));
  node->endpoints.push_back(ep("Function.GetCurrentNotchIndex", 0));
  node->endpoints.push_back(ep("Property.bIsInteractable", true, "Bool"));
  actor.children.push_back(std::move(node));
}

// The reference stays valid while more children are added, which build_default_tree relies on when
// it keeps several nodes at hand. Unlike make_node, this does not look for an existing child of
// that name.
Node& add_child(Node& parent, const std::string& name) {
  parent.children.push_back(std::make_unique<Node>(Node{name, {}, {}}));
  return *parent.children.back();
}

// A child of "DriverInput": what direct input reads of a control and the two endpoints it
// writes.
void add_driver_input(Node& driver_input, const std::string& name, const std::string& identifier,
                      double default_value, double min, double max, int notches) {
  Node& node = add_child(driver_input, name);
  auto& e = node.endpoints;
  e.push_back(ep("ObjectClass", "BP_Fake_" + name + "_Control_C", "String"));
  e.push_back(ep("Property.InputIdentifier", identifier, "String"));
  e.push_back(ep("Property.bInputEnabled", true, "Bool"));
  e.push_back(ep("Property.bControlIsLocked", false, "Bool"));
  e.push_back(ep("Property.bIsSlaveLinked", false, "Bool"));
  e.push_back(ep("InputValue", default_value, "Float", true));
  e.push_back(ep("Interacting", 0, "Int", true));
  e.push_back(ep("Function.GetMinimumInputValue", min));
  e.push_back(ep("Function.GetMaximumInputValue", max));
  e.push_back(ep("Function.GetDefaultInputValue", default_value));
  e.push_back(ep("Function.GetNotchCount", notches));
  e.push_back(ep("Function.GetCurrentNotchIndex", 0));
  e.push_back(ep("Function.GetMinimumOutputValue", min));
  e.push_back(ep("Function.GetCurrentInputValue", default_value));
  e.push_back(ep("Function.GetCurrentOutputValue", default_value));
  e.push_back(ep("Function.CalcTargetOutputValue", default_value));
  // The default's place within the range, from 0 to 1: a reverser at 0 between -1 and 1 gives (0 +
  // 1) / 2 = 0.5. `max` must be greater than `min`, or this divides by zero.
  e.push_back(ep("Function.GetNormalisedInputValue", (default_value - min) / (max - min)));
  e.push_back(ep("Function.GetNormalisedOutputValue", (default_value - min) / (max - min)));
  // Two display texts: "Off" for the minimum alone, where both ends of the range are equal, and a
  // percentage format for the whole range, which includes the minimum too.
  json named = json::array();
  named.push_back({{"displayName", "Off"},
                   {"bDisplayNameIsFormatString", false},
                   {"valueRange", {{"min", min}, {"max", min}}},
                   {"valueSource", "Input"}});
  named.push_back({{"displayName", "{0}%"},
                   {"bDisplayNameIsFormatString", true},
                   {"valueRange", {{"min", min}, {"max", max}}},
                   {"valueSource", "OutputNormalised"}});
  e.push_back(ep("Property.DisplayInfo",
                 json{{"mode", "Percentage"}, {"valueSource", "Output"}, {"namedValues", named}}));
}

// Appends to `root` and expects it to be empty. The caller holds the mutex, unless the server's
// thread has not started yet.
void build_default_tree(Node& root) {
  Node& vrd = add_child(root, "VirtualRailDriver");
  for (const char* name :
       {"Throttle", "TrainBrake", "IndependentBrake", "DynamicBrake", "Reverser", "Alerter",
        "EmergencyBrake", "Horn", "Bell", "Sander", "Wipers", "Lights"}) {
    vrd.endpoints.push_back(ep(name, 0.0, "Float", true));
  }
  vrd.endpoints.push_back(ep("Enabled", false, "Bool", true));

  Node& driver_input = add_child(root, "DriverInput");
  // The numbers are default, minimum, maximum and notch count. The train brake's identifier
  // differs from its node name, so a client that mixes up the two is noticed.
  add_driver_input(driver_input, "Throttle", "Throttle", 0.0, 0.0, 1.0, 0);
  add_driver_input(driver_input, "TrainBrake", "AutomaticBrake", 0.0, 0.0, 1.0, 6);
  add_driver_input(driver_input, "IndependentBrake", "IndependentBrake", 1.0, 0.0, 1.0, 0);
  add_driver_input(driver_input, "Reverser", "Reverser", 0.0, -1.0, 1.0, 3);
  add_driver_input(driver_input, "Horn", "Horn", 0.0, 0.0, 1.0, 0);

  Node& actor = add_child(root, "CurrentDrivableActor");
  actor.endpoints.push_back(ep("ObjectClass", std::string(kTrainObjectClass), "String"));
  actor.endpoints.push_back(ep("ObjectName", std::string(kTrainObjectName), "String"));
  // The HUD functions name their value explicitly; without that they would all answer under
  // "ReturnValue".
  actor.endpoints.push_back(ep("Function.HUD_GetSpeed", 0.0, {}, false, "Speed (ms)"));
  actor.endpoints.push_back(ep("Function.HUD_GetDirection", 0, {}, false, "Direction"));
  actor.endpoints.push_back(ep("Function.HUD_GetAcceleration", 0.0, {}, false, "Acceleration"));
  actor.endpoints.push_back(ep("Function.HUD_GetPowerHandle", 0.0, {}, false, "Power"));
  actor.endpoints.push_back(
      ep("Function.HUD_GetTrainBrakeHandle", 0.0, {}, false, "HandlePosition"));
  actor.endpoints.push_back(
      ep("Function.HUD_GetLocoBrakeHandle", 0.0, {}, false, "HandlePosition"));
  actor.endpoints.push_back(ep("Function.HUD_GetIsSlipping", false, {}, false, "IsSlipping"));
  actor.endpoints.push_back(ep("Function.HUD_GetBrakeGauge_1", 5.0, {}, false, "Pressure"));
  actor.endpoints.push_back(ep("Function.HUD_GetAmmeter", 0.0, {}, false, "Current"));
  // In metres per second, like the speed limit in DriverAid: 140 / 3.6 is 38.9 when rounded.
  actor.endpoints.push_back(ep("Property.MaxPermittedSpeed", 38.9, "Float"));

  // Here the numbers are current value, minimum, maximum and notch count. Where notches are given
  // for a range of whole steps, they count both ends: 0 to 3 has 4, and -1 to 1 has 3.
  add_control(actor, "Throttle(Lever)", 0.0, 0.0, 1.0, 0);
  add_control(actor, "TrainBrake_F", 0.0, 0.0, 1.0, 6);
  add_control(actor, "IndependentBrake_F", 1.0, 0.0, 1.0, 0);
  add_control(actor, "DynamicBrake(Lever)", 0.0, 0.0, 1.0, 0);
  add_control(actor, "Reverser_F", 0.0, -1.0, 1.0, 3);
  add_control(actor, "Horn", 0.0, 0.0, 1.0, 0);
  add_control(actor, "Sander_F", 0.0, 0.0, 1.0, 0);
  add_control(actor, "PZB_Acknowledge_F", 0.0, 0.0, 1.0, 0);
  add_control(actor, "PZB_Release_F", 0.0, 0.0, 1.0, 0);
  add_control(actor, "PZB_Override_F", 0.0, 0.0, 1.0, 0);
  add_control(actor, "SifaPedal_F", 0.0, 0.0, 1.0, 0);
  add_control(actor, "LeftDoorsOpen_F", 0.0, 0.0, 1.0, 0);
  add_control(actor, "RightDoorsOpen_F", 0.0, 0.0, 1.0, 0);
  add_control(actor, "AllDoorsClose_F", 0.0, 0.0, 1.0, 0);
  add_control(actor, "Pantograph_F", 0.0, -1.0, 1.0, 3);
  add_control(actor, "MainCircuitBreaker_F", 0.0, -1.0, 1.0, 3);
  add_control(actor, "BatteryButton_F", 1.0, 0.0, 1.0, 0);
  add_control(actor, "MasterKey_F", 1.0, 0.0, 1.0, 2);
  add_control(actor, "WipersFront", 0.0, 0.0, 3.0, 4);
  add_control(actor, "WipersRear", 0.0, 0.0, 1.0, 2);
  add_control(actor, "Headlights", 1.0, 0.0, 2.0, 3);
  add_control(actor, "CabLight", 0.0, 0.0, 1.0, 2);
  add_control(actor, "AFB_Controller", 0.0, 0.0, 1.0, 0);
  add_control(actor, "AFB_Speed_F", 0.0, 0.0, 1.0, 0);
  add_control(actor, "PowerModeChangeover_F", 0.0, 0.0, 1.0, 2);
  add_control(actor, "EmergencyBrake_F", 0.0, 0.0, 1.0, 0);
  add_control(actor, "LZB_Acknowledge_F", 0.0, 0.0, 1.0, 0);
  add_control(actor, "Bell_F", 0.0, 0.0, 1.0, 0);

  Node& sifa = add_child(actor, "BP_Sifa_Service");
  sifa.endpoints.push_back(ep("Property.bIsCutIn", true, "Bool"));
  sifa.endpoints.push_back(ep("Property.WarningStateVisual", false, "Bool"));
  Node& pzb = add_child(actor, "PZB_Service_V3");
  pzb.endpoints.push_back(ep("Property.ActiveMode", "PZB_O", "String"));
  pzb.endpoints.push_back(ep("Function.Get_InfluenceState", false, {}, false, "Active"));
  Node& simulation = add_child(actor, "Simulation");
  Node& brakes = add_child(simulation, "BrakeSystem");
  Node& pipe = add_child(brakes, "BrakePipe");
  pipe.endpoints.push_back(ep("Property.Pressure", 5.0, "Float"));
  Node& cylinders = add_child(brakes, "BrakeCylinder");
  cylinders.endpoints.push_back(ep("Property.Pressure", 0.0, "Float"));
  Node& traction = add_child(simulation, "Traction");
  Node& motors = add_child(traction, "TractionMotors");
  motors.endpoints.push_back(ep("Property.TractiveEffort", 0.0, "Float"));

  Node& formation = add_child(root, "CurrentFormation");
  // Must agree with the number of vehicles added below. Vehicle 0 has the same class and object
  // name as CurrentDrivableActor, so a client can find the driven vehicle in the formation.
  formation.endpoints.push_back(ep("FormationLength", 3, "Int"));
  const std::string classes[] = {std::string(kTrainObjectClass), "BP_Fake_DoubleDeck_Coach_C",
                                 "BP_Fake_DoubleDeck_CabCar_C"};
  const std::string names[] = {std::string(kTrainObjectName),
                               "BP_Fake_DoubleDeck_Coach_C_2147480002",
                               "BP_Fake_DoubleDeck_CabCar_C_2147480003"};
  for (int i = 0; i < 3; ++i) {
    Node& vehicle = add_child(formation, std::to_string(i));
    vehicle.endpoints.push_back(ep("ObjectClass", classes[i], "String"));
    vehicle.endpoints.push_back(ep("ObjectName", names[i], "String"));
    vehicle.endpoints.push_back(ep("Function.HUD_GetSpeed", 0.0, {}, false, "Speed (ms)"));
  }

  Node& weather = add_child(root, "WeatherManager");
  for (const char* name : {"Temperature", "Cloudiness", "Precipitation", "Wetness", "GroundSnow",
                           "PiledSnow", "FogDensity"}) {
    weather.endpoints.push_back(ep(name, 0.0, "Float", true));
  }
  // These two lines depend on the order of the names above: the last is FogDensity and the first
  // is Temperature.
  weather.endpoints.back().value = 0.01;
  weather.endpoints.front().value = 12.0;

  Node& time = add_child(root, "TimeOfDay");
  // The times agree with each other: 06:30 UTC plus the offset of 7200 seconds, two hours, is
  // 08:30 local time. Keep them in step when changing one.
  time.endpoints.push_back(ep("Data", json{{"LocalTime", "2024-05-01T08:30:00"},
                                           {"GMTOffset", 7200},
                                           {"WorldTimeISO8601", "2024-05-01T06:30:00Z"}}));
  Node& aid = add_child(root, "DriverAid");
  // The game gives speeds in metres per second: 140 km/h.
  aid.endpoints.push_back(
      ep("Data", json{{"speedLimit", {{"value", 140.0 / 3.6}}}, {"gradient", 0.1}}));
  aid.endpoints.push_back(
      ep("PlayerInfo", json{{"geoLocation", {{"longitude", 8.68}, {"latitude", 50.11}}},
                            {"playerProfileName", "Fake Driver"}}));
  aid.endpoints.push_back(ep("TrackData", json{{"lineName", "Fake Line"}, {"trackID", 1}}));
}

}  // namespace

}  // namespace fake_tsw
