// The client against servers that misbehave on purpose.
#include "http/tests/hostile_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "http/client.hpp"
#include "testing/fake_tsw/block_on.hpp"

namespace {

using namespace std::chrono_literals;
using http_test::HostileServer;
using http_test::Peer;

constexpr std::string_view kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

class HostileServerTest : public ::testing::Test {
 protected:
  common::Result<http::FullResponse, http::Error> fetch(const HostileServer& server,
                                                        std::chrono::milliseconds timeout) {
    http::Request r;
    r.url = server.url("/x");
    return fake_tsw::block_on(io_, client_->fetch(std::move(r), timeout));
  }

  boost::asio::io_context io_;
  std::shared_ptr<http::Client> client_ = http::Client::create(io_.get_executor()).value();
};

struct Opening {
  const char* name;
  std::string first;  // sent at once after the request
  std::string piece;  // then repeated
};

// Heads, bodies, chunk lines and trailers that never end.
const Opening kEndless[] = {
    {"header lines", "HTTP/1.1 200 OK\r\n", "X-Filler: a\r\n"},
    {"body", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "a"},
    {"chunk-size line", std::string(kChunkedHead) + "5;name=", "a"},
    {"chunk data", std::string(kChunkedHead) + "100000\r\n", "a"},
    {"trailer line", std::string(kChunkedHead) + "0\r\nX-Trailer: ", "a"},
    {"trailer lines", std::string(kChunkedHead) + "0\r\n", "X-Trailer: a\r\n"},
};

TEST_F(HostileServerTest, TricklingServerEndsAtTheDeadlineWithTheTimeOut) {
  for (const auto& opening : kEndless) {
    HostileServer server({[&](Peer& peer) {
      if (peer.send(opening.first)) peer.trickle(opening.piece, 5ms);
    }});
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch(server, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << opening.name;
    EXPECT_EQ(r.error().kind, http::ErrorKind::TimedOut)
        << opening.name << ": " << r.error().message;
    EXPECT_GE(took, 290ms) << opening.name;
    EXPECT_LT(took, 1500ms) << opening.name;
  }
}

TEST_F(HostileServerTest, AFloodedLineFailsOnceItPassesTheLineLimit) {
  const std::string filler(4096, 'a');
  const Opening floods[] = {
      {"header line", "HTTP/1.1 200 OK\r\nX-Filler: ", filler},
      {"chunk-size line", std::string(kChunkedHead) + "5;name=", filler},
      {"trailer line", std::string(kChunkedHead) + "0\r\nX-Trailer: ", filler},
  };
  for (const auto& flood : floods) {
    HostileServer server({[&](Peer& peer) {
      if (peer.send(flood.first)) peer.trickle(flood.piece, 0ms);
    }});
    const auto start = std::chrono::steady_clock::now();
    auto r = fetch(server, 5s);
    ASSERT_FALSE(r) << flood.name;
    EXPECT_EQ(r.error().kind, http::ErrorKind::Other) << flood.name << ": " << r.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << flood.name;
  }
}

TEST_F(HostileServerTest, AConnectionWithUnreadBytesAfterTheAnswerIsNotReused) {
  HostileServer server({
      [](Peer& peer) {
        // An answer, and one more that nobody asked for, in the same write.
        peer.send(
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst"
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale");
        if (peer.read_request()) peer.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain");
      },
      [](Peer& peer) { peer.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh"); },
  });
  auto first = fetch(server, 2s);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->body, "first");
  auto second = fetch(server, 2s);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->body, "fresh");
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(HostileServerTest, InterimAnswersAreSkipped) {
  HostileServer server({[](Peer& peer) {
    for (int i = 0; i < 2; ++i) {
      peer.send(
          "HTTP/1.1 100 Continue\r\n\r\n"
          "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
          "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-Final: yes\r\n\r\nfinal");
      if (!peer.read_request()) return;
    }
  }});
  for (int i = 0; i < 2; ++i) {
    auto r = fetch(server, 2s);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 201u);
    EXPECT_EQ(r->body, "final");
    bool final_header = false;
    for (const auto& [name, value] : r->headers) final_header |= name == "X-Final";
    EXPECT_TRUE(final_header);
  }
  // The same connection carried both.
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
