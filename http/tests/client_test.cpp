/*
 * Runs the http client against a fake server and checks its pooling, deadlines, body limits and
 * the request heads it writes. A test builds a request with the server's key, drives the client's
 * coroutine to its end on the fixture's io_context, and then compares what the client returned
 * with the server's log and its count of accepted connections. Reuse shows as a count that does
 * not rise. Order matters inside a test, since pooled connections and added faults carry over from
 * one request to the next.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>
#include <strings.h>

#include <boost/asio/io_context.hpp>

#include "testing/fake_tsw/block_on.hpp"
#include "testing/fake_tsw/fake_tsw.hpp"

namespace {

using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  // The path is appended as it stands, so it needs its own leading slash; an empty one leaves the
  // bare base URL, for a caller that sets url itself.
  http::Request get(std::string_view path) {
    http::Request r;
    r.url = server_.base_url() + std::string(path);
    r.set_header("DTGCommKey", server_.api_key());
    return r;
  }
  common::Result<http::FullResponse, http::Error> fetch(http::Request r,
                                                        std::chrono::milliseconds timeout = 2s) {
    return fake_tsw::block_on(io_, client_->fetch(std::move(r), timeout));
  }

  fake_tsw::Server server_;
  boost::asio::io_context io_;
  // Built from io_'s executor, so it must be declared after io_; it is then also destroyed first,
  // while the io_context still exists.
  std::shared_ptr<http::Client> client_ = http::Client::create(io_.get_executor()).value();
};

TEST_F(HttpClientTest, ReusesOneConnectionForSuccessiveRequests) {
  for (int i = 0; i < 3; ++i) {
    auto r = fetch(get("/info"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200u);
  }
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].connection, log[2].connection);
  EXPECT_EQ(server_.connections_accepted(), 1u);
  EXPECT_EQ(client_->idle_connections(), 1u);
}

TEST_F(HttpClientTest, AParsedOriginAnswersLikeTheUrlAndSharesItsConnections) {
  const auto origin = http::make_origin(http::parse_url(server_.base_url()).value());
  // The target mixes an escape with a raw space: %2B must stay as it is, not become %252B, while
  // the space must go out as %20.
  ASSERT_TRUE(fetch(get("/info?x=a%2Bb c")));
  auto request = get("");
  request.url = "/info?x=a%2Bb c";
  auto response = fake_tsw::block_on(io_, client_->send(origin, std::move(request), 2s));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status(), 200u);
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/info?x=a%2Bb%20c");
  EXPECT_EQ(log[1].target, log[0].target);
  EXPECT_EQ(log[1].connection, log[0].connection);
}

TEST_F(HttpClientTest, AConnectionClosedByThePeerIsReplaced) {
  ASSERT_TRUE(fetch(get("/info")));
  server_.stop_listening();  // closes the pooled connection on the server's side
  server_.start_listening();
  auto r = fetch(get("/info"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200u);
  EXPECT_EQ(server_.connections_accepted(), 2u);
}

TEST_F(HttpClientTest, AnswerWithUnreadBodyDoesNotGoBackToThePool) {
  // send comes back with the head alone, so the body of this answer is still unread when the
  // response is destroyed below. A connection reused in that state would hand the rest of it to
  // the next request.
  auto response = fake_tsw::block_on(io_, client_->send(get("/info"), 2s));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 200u);
  EXPECT_TRUE(response->header("content-type").has_value());
  { auto dropped = std::move(*response); }
  EXPECT_EQ(client_->idle_connections(), 0u);
}

TEST_F(HttpClientTest, FailuresAreToldApart) {
  server_.add_fault(fake_tsw::Fault::hang("/hang"));
  const auto start = std::chrono::steady_clock::now();
  auto hung = fetch(get("/hang"), 200ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().kind, http::ErrorKind::TimedOut);
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 2s);

  server_.add_fault(fake_tsw::Fault::disconnect("/drop"));
  auto dropped = fetch(get("/drop"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, http::ErrorKind::Other);

  server_.stop_listening();
  auto refused = fetch(get("/info"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::ErrorKind::ConnectFailed);
}

TEST_F(HttpClientTest, TheDeadlineAlsoBoundsTheBody) {
  server_.add_fault(fake_tsw::Fault::stall_body("/stall"));
  auto response = fake_tsw::block_on(io_, client_->send(get("/stall"), 300ms));
  ASSERT_TRUE(response);
  // Measured from the head's arrival, when part of the 300 ms is already spent, so there is an
  // upper bound but no lower one.
  const auto start = std::chrono::steady_clock::now();
  auto body = fake_tsw::block_on(io_, response->read_body());
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, http::ErrorKind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A kept connection carries each request's own deadline: one that passes after its request has
// ended leaves the connection to the next, and a shorter one after a longer still holds.
TEST_F(HttpClientTest, EachRequestOnAKeptConnectionHasItsOwnDeadline) {
  // The first request's deadline passes after it has ended, while the connection waits in the
  // pool; it is long enough that a loaded machine still answers within it.
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(fetch(get("/info"), 3s));
  // Runs the io_context to 3.5 s after the start, half a second past the first deadline, so that a
  // timer left over from that request would fire on the pooled connection now.
  ASSERT_TRUE(fake_tsw::run_until(
      io_, [&] { return std::chrono::steady_clock::now() - first > 3500ms; }, 10s));
  auto after_idle = fetch(get("/info"), 30s);
  ASSERT_TRUE(after_idle) << after_idle.error().message;
  EXPECT_EQ(server_.connections_accepted(), 1u);

  server_.add_fault(fake_tsw::Fault::hang("/hang"));
  const auto start = std::chrono::steady_clock::now();
  // Follows a request with 30 s on the same connection: if that later expiry were still in force,
  // this one would hang far past the 5 s checked below.
  auto hung = fetch(get("/hang"), 200ms);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().kind, http::ErrorKind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(server_.connections_accepted(), 1u);
}

TEST_F(HttpClientTest, BodiesAboveTheLimitFail) {
  http::ClientOptions options;
  options.body_limit = 64;
  auto small = http::Client::create(io_.get_executor(), options).value();
  auto r = fake_tsw::block_on(io_, small->fetch(get("/list"), 2s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::ErrorKind::Other);

  // A request may hold its answer to less than the client's limit, or allow more.
  auto listed = fetch(get("/list"));
  ASSERT_TRUE(listed) << listed.error().message;
  // Taken from a real answer, so the cases sit right on the edge: a body of exactly the limit
  // passes, and a limit one byte lower fails. The last case lifts the 64-byte client to the full
  // size.
  const std::size_t size = listed->body.size();
  struct Case {
    std::shared_ptr<http::Client> client;
    std::size_t limit;
    bool ok;
  };
  for (const Case& c :
       {Case{client_, size, true}, Case{client_, size - 1, false}, Case{small, size, true}}) {
    auto request = get("/list");
    request.body_limit = c.limit;
    auto answer = fake_tsw::block_on(io_, c.client->fetch(std::move(request), 2s));
    EXPECT_EQ(static_cast<bool>(answer), c.ok) << c.limit;
    if (!answer) {
      EXPECT_NE(answer.error().message.find("exceeds the limit"), std::string::npos);
    }
  }
}

TEST_F(HttpClientTest, RequestsThatCannotBeFormedFailWithoutSending) {
  auto bad_header = get("/info");
  // Written out as it is, the line feed would end the header and start a second one named
  // Injected.
  bad_header.set_header("DTGCommKey", "key\nInjected: 1");
  auto r = fetch(bad_header);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::ErrorKind::Other);
  // The value stands where a key goes, so the error text must not repeat it.
  EXPECT_EQ(r.error().message.find("Injected"), std::string::npos);

  http::Request bad_url;
  bad_url.url = "http://bad host:1/info";
  auto u = fetch(bad_url);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind, http::ErrorKind::Other);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBody) {
  http::Request r = get("/set/WeatherManager.Temperature?Value=3");
  r.method = http::Method::Patch;
  r.body = "";
  ASSERT_TRUE(fetch(r));
  http::Request post = get("/subscription?Subscription=1&Path=WeatherManager.Temperature");
  post.method = http::Method::Post;
  ASSERT_TRUE(fetch(post));
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "PATCH");
  EXPECT_EQ(log[0].target, "/set/WeatherManager.Temperature?Value=3");
  EXPECT_EQ(log[0].key, server_.api_key());
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].header("Content-Length"), "0");
  EXPECT_EQ(log[1].header("Host"), "127.0.0.1:" + std::to_string(server_.port()));
}

TEST_F(HttpClientTest, TheHeadStatesEachHeaderOnceAndTheBodysOwnLength) {
  http::Request post = get("/subscription?Subscription=1&Path=A.B");
  post.method = http::Method::Post;
  post.headers.emplace_back("X-Twice", "first");
  post.headers.emplace_back("x-twice", "second");
  post.headers.emplace_back("Content-Length", "99");
  post.headers.emplace_back("Host", "game.test");
  post.body = "abc";
  ASSERT_TRUE(fetch(post));
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  // Compares sizes first, then letters without regard to case. strcasecmp needs a terminating
  // zero, which the string literals passed here have.
  auto count = [&](std::string_view name) {
    std::size_t n = 0;
    for (const auto& [header, value] : log[0].headers)
      n += header.size() == name.size() && strcasecmp(header.c_str(), name.data()) == 0;
    return n;
  };
  EXPECT_EQ(count("X-Twice"), 1u);
  // Of two equal names the later value wins.
  EXPECT_EQ(log[0].header("X-Twice"), "second");
  EXPECT_EQ(count("Content-Length"), 1u);
  // The length of "abc", not the 99 the caller gave. Host below goes the other way: there the
  // caller's value replaces the one from the URL.
  EXPECT_EQ(log[0].header("Content-Length"), "3");
  EXPECT_EQ(log[0].body, "abc");
  EXPECT_EQ(count("Host"), 1u);
  EXPECT_EQ(log[0].header("Host"), "game.test");
}

TEST_F(HttpClientTest, AResponseKeepsItsConnectionAndGivesItBackWhenItGoes) {
  auto response = fake_tsw::block_on(io_, client_->send(get("/info"), 2s));
  ASSERT_TRUE(response) << response.error().message;
  auto body = fake_tsw::block_on(io_, response->read_body_in_place());
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(body->substr(0, 1), "{");
  EXPECT_TRUE(response->header("Content-Type").has_value());  // still there after the body
  auto again = fake_tsw::block_on(io_, response->read_body());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "body already read");
  // The body is read to its end, yet the connection stays with the response until that is
  // destroyed or assigned over.
  EXPECT_EQ(client_->idle_connections(), 0u);

  // Assigning over a finished response lets its connection go to the pool as well.
  auto next = fake_tsw::block_on(io_, client_->send(get("/info"), 2s));
  ASSERT_TRUE(next);
  // The first response still holds its connection, so this request had to open a second.
  EXPECT_EQ(server_.connections_accepted(), 2u);
  *response = std::move(*next);
  EXPECT_EQ(client_->idle_connections(), 1u);
  // response now owns the second answer; once its body is read and it is destroyed, both
  // connections are idle.
  ASSERT_TRUE(fake_tsw::block_on(io_, response->read_body()));
  { auto done = std::move(*response); }
  EXPECT_EQ(client_->idle_connections(), 2u);
  ASSERT_TRUE(fetch(get("/info")));
  EXPECT_EQ(server_.connections_accepted(), 2u);
}

}  // namespace
