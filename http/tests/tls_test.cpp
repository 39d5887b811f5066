/*
 * Runs the HTTP client against TLS servers started by the test itself and checks which
 * certificates it accepts, how a request ends on time-out or an oversized body, and how
 * connections and read progress behave. The fixture holds one I/O context and one test authority.
 * A test issues a server certificate from that authority, builds a client whose roots are the same
 * authority, another one or the defaults, and runs the client's coroutine to its result with
 * block_on. The servers record the requests they received, so a test can also check that a refused
 * connection delivered none.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/client.hpp"
#include "testing/fake_tsw/block_on.hpp"
#include "testing/tls_fake/tls_fake.hpp"

namespace {

using namespace std::chrono_literals;

// Puts the request target into the body, so a test can tell which request a reply belongs to and
// that the query arrived unchanged.
tls_fake::HttpsReply echo(const tls_fake::HttpsRequest& r) {
  return {200, "you asked for " + r.target, "text/plain"};
}

class HttpsClientTest : public ::testing::Test {
 protected:
  // The given authority's certificate is passed as the client's root PEM, so the caller picks whom
  // the client believes. Calling value() takes for granted that creation succeeds.
  std::shared_ptr<http::Client> client_trusting(const tls_fake::Authority& ca) {
    http::ClientOptions options;
    options.tls_roots_pem = ca.certificate_pem();
    return http::Client::create(io_.get_executor(), options).value();
  }
  // Returns the result unchecked, since several tests expect an error and inspect its kind and
  // message.
  common::Result<http::FullResponse, http::Error> fetch(http::Client& client, std::string url,
                                                        std::chrono::milliseconds timeout = 3s) {
    http::Request r;
    r.url = std::move(url);
    return fake_tsw::block_on(io_, client.fetch(std::move(r), timeout));
  }

  // Clients are built on this context's executor. They are locals of the test bodies, so they are
  // destroyed before it.
  boost::asio::io_context io_;
  tls_fake::Authority ca_ = tls_fake::Authority::create();
};

TEST_F(HttpsClientTest, AnswersOverTlsFromAServerTheAuthorityVouchesFor) {
  // One certificate names both the address and the host name, so both rounds of the loop can match
  // it.
  tls_fake::HttpsServer server(ca_.issue("IP:127.0.0.1,DNS:localhost"), echo);
  auto client = client_trusting(ca_);
  // The order matters: the recorded requests are checked by index below, the address first and the
  // name second.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto r = fetch(*client, "https://" + host + ":" + std::to_string(server.port()) + "/a?b=1,2");
    ASSERT_TRUE(r) << host << ": " << r.error().message;
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->body, "you asked for /a?b=1,2");
  }
  auto seen = server.requests();
  // Stops the test on a wrong count, because the next checks index both entries.
  ASSERT_EQ(seen.size(), 2u);
  // The host name goes out as SNI; an address does not.
  EXPECT_EQ(seen[0].sni, std::nullopt);
  EXPECT_EQ(seen[1].sni, "localhost");
}

// Each row spoils one thing. The first has a matching address but an authority the client does not
// know; the other two have a known authority but names that do not cover the host in the URL.
TEST_F(HttpsClientTest, ACertificateThatDoesNotVerifyIsRefused) {
  struct Case {
    const char* name;
    std::string url_host;
    std::string alt_names;
    bool trust_server_authority;
  };
  const std::vector<Case> cases = {
      {"another authority", "127.0.0.1", "IP:127.0.0.1", false},
      {"another host name", "localhost", "DNS:other.example", true},
      {"another address", "127.0.0.1", "IP:127.0.0.2,DNS:localhost", true},
  };
  for (const auto& c : cases) {
    // The server's certificate comes from ca_ in every row; only the client's choice of root
    // changes.
    tls_fake::HttpsServer server(ca_.issue(c.alt_names), echo);
    auto other = tls_fake::Authority::create("Someone Else");
    auto client = client_trusting(c.trust_server_authority ? ca_ : other);
    auto r = fetch(*client, "https://" + c.url_host + ":" + std::to_string(server.port()) + "/x");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, http::ErrorKind::Other) << c.name;
    EXPECT_NE(r.error().message.find("TLS handshake with https://"), std::string::npos)
        << c.name << ": " << r.error().message;
    // The refusal comes during the handshake, before any request is sent, so the server must have
    // recorded none.
    EXPECT_TRUE(server.requests().empty()) << c.name;
  }
}

TEST_F(HttpsClientTest, TheSystemStoreDoesNotTrustATestAuthority) {
  tls_fake::HttpsServer server(ca_.issue("IP:127.0.0.1"), echo);
  // No options are given, so the client falls back on its default roots, which cannot contain an
  // authority created for this test.
  auto client = http::Client::create(io_.get_executor()).value();
  auto r = fetch(*client, server.base_url() + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::ErrorKind::Other);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsClientTest, TheDeadlineAndTheBodyLimitHoldAsForPlainHttp) {
  // A peer that takes the connection but never answers the handshake.
  boost::asio::ip::tcp::acceptor silent(
      io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  // The acceptor is already listening, so the system completes the TCP connection although nothing
  // here calls accept. The client then waits for a handshake answer that does not come, until its
  // 300 ms run out.
  auto client = client_trusting(ca_);
  const auto started = std::chrono::steady_clock::now();
  auto r =
      fetch(*client, "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()), 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, http::ErrorKind::TimedOut);
  // A wide margin over 300 ms for slow machines, yet still below the default time-out of fetch, so
  // it shows that the shorter deadline was applied.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  tls_fake::HttpsServer big(ca_.issue("IP:127.0.0.1"), [](const tls_fake::HttpsRequest&) {
    return tls_fake::HttpsReply{200, std::string(4096, 'x')};
  });
  // Built by hand because fetch has no parameter for the body limit. The reply of 4096 bytes is
  // four times the 1024 allowed.
  http::Request request;
  request.url = big.base_url() + "/big";
  request.body_limit = 1024;
  auto limited = fake_tsw::block_on(io_, client->fetch(std::move(request), 3s));
  ASSERT_FALSE(limited);
  EXPECT_NE(limited.error().message.find("exceeds the limit"), std::string::npos)
      << limited.error().message;
}

TEST_F(HttpsClientTest, AConnectionIsKeptForTheNextRequest) {
  tls_fake::HttpsServer server(ca_.issue("IP:127.0.0.1"), echo);
  auto client = client_trusting(ca_);
  ASSERT_TRUE(fetch(*client, server.base_url() + "/1"));
  // Read between the two requests: once the first reply is complete, its connection must be
  // waiting in the client.
  EXPECT_EQ(client->idle_connections(), 1u);
  auto second = fetch(*client, server.base_url() + "/2");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->body, "you asked for /2");
}

}  // namespace

namespace {

// A body read with progress: the pieces add up to the body, and one cut short fails.
TEST_F(HttpsClientTest, ABodyReadWithProgressCountsEveryByteAndFailsWhenCutShort) {
  // 307200 bytes, far more than the 16384 a single TLS record can carry, so the body takes at
  // least 19 records.
  const std::string big(300 * 1024, 'k');
  tls_fake::HttpsServer server(ca_.issue("IP:127.0.0.1"), [&](const tls_fake::HttpsRequest& r) {
    tls_fake::HttpsReply reply{200, big, "application/octet-stream"};
    // Announces 307210 bytes but sends 307200, so the body ends 10 bytes early.
    if (r.target == "/cut") reply.declared_length = big.size() + 10;
    return reply;
  });
  auto client = client_trusting(ca_);
  for (const std::string path : {"/whole", "/cut"}) {
    SCOPED_TRACE(path);
    std::size_t counted = 0;
    std::size_t pieces = 0;
    // The lambda is a coroutine that reaches its captures through the closure object. That
    // temporary lives until the end of this full expression, which block_on finishes within, so
    // the references stay valid.
    auto body = fake_tsw::block_on(
        io_, [&]() -> boost::asio::awaitable<common::Result<std::string, http::Error>> {
          http::Request request;
          request.url = server.base_url() + path;
          auto response = co_await client->send(std::move(request), 3s);
          if (!response) co_return common::unexpected(response.error());
          co_return co_await response->read_body([&](std::size_t n) {
            counted += n;
            ++pieces;
          });
        }());
    if (path == "/whole") {
      ASSERT_TRUE(body) << body.error().message;
      EXPECT_EQ(*body, big);
      EXPECT_EQ(counted, big.size());
      EXPECT_GT(pieces, 1u);
    } else {
      ASSERT_FALSE(body);
      // Progress counts what arrived, even when the read as a whole fails: all 307200 bytes,
      // without the 10 that were only announced.
      EXPECT_EQ(counted, big.size());
    }
  }
}

}  // namespace
