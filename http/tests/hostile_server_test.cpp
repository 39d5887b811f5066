// The client against servers that misbehave on purpose.
#include "http/tests/hostile_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "http/client.hpp"
#include "http/download.hpp"
#include "testing/fake_tsw/block_on.hpp"

namespace {

using namespace std::chrono_literals;
using http_test::HostileServer;
using http_test::Peer;

// Ends with the blank line that closes the head, so a test appends chunk lines to it directly.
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
  std::string first;                      // sent at once after the request
  std::string piece;                      // then repeated
  std::chrono::milliseconds pause = 5ms;  // between the pieces
};

// Joins copies into one write, which keeps bytes waiting at the client: 256 interim answers of 25
// bytes make 6400, and 4096 chunks of 6 bytes make 24576.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Heads, bodies, chunk lines and trailers that never end, trickled; and floods that always
// have more ready, so that every read completes at once.
const Opening kEndless[] = {
    {"header lines", "HTTP/1.1 200 OK\r\n", "X-Filler: a\r\n"},
    {"body", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "a"},
    {"chunk-size line", std::string(kChunkedHead) + "5;name=", "a"},
    {"chunk data", std::string(kChunkedHead) + "100000\r\n", "a"},
    {"trailer line", std::string(kChunkedHead) + "0\r\nX-Trailer: ", "a"},
    {"trailer lines", std::string(kChunkedHead) + "0\r\n", "X-Trailer: a\r\n"},
    {"interim answers", "", repeated("HTTP/1.1 100 Continue\r\n\r\n", 256), 0ms},
    {"one-byte chunks", std::string(kChunkedHead), repeated("1\r\na\r\n", 4096), 0ms},
};

TEST_F(HostileServerTest, AnEndlessAnswerEndsAtTheDeadlineWithTheTimeOut) {
  for (const auto& opening : kEndless) {
    // The script holds opening by reference. That works because server is local to the loop body:
    // its destructor joins the handler threads before the loop moves on.
    HostileServer server({[&](Peer& peer) {
      if (peer.send(opening.first)) peer.trickle(opening.piece, opening.pause);
    }});
    const auto start = std::chrono::steady_clock::now();
    // The 300 ms cover the whole exchange, so bytes that keep arriving must not extend them. In
    // the two floods a read may complete without waiting, and the client still has to notice the
    // deadline between reads.
    auto r = fetch(server, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << opening.name;
    EXPECT_EQ(r.error().kind, http::ErrorKind::TimedOut)
        << opening.name << ": " << r.error().message;
    EXPECT_GE(took, 290ms) << opening.name;
    EXPECT_LT(took, 1500ms) << opening.name;
  }
}

// Silence before the answer's head counts as idle too, over plain http and before a TLS
// handshake alike: the download ends at its idle deadline, long before its total one.
TEST_F(HostileServerTest, ADownloadThatGetsNoAnswerEndsAtItsIdleDeadline) {
  // The server has read one head before the script starts, so this waits for a second that does
  // not come and holds the connection open in silence. For https the handshake bytes are no
  // request head, so the server is still waiting for its first.
  HostileServer server({[](Peer& peer) { (void)peer.read_request(); }});
  for (const std::string scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    http::Download job;
    // Drops the leading "http" of the server's URL and puts the scheme in its place, as in "https"
    // + "://host:port/pkg".
    job.request.url = scheme + server.url("/pkg").substr(4);
    job.timeout = 30s;
    job.idle_timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto r = fake_tsw::block_on(io_, http::download(io_.get_executor(), {}, std::move(job)));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, http::ErrorKind::TimedOut) << r.error().message;
    // The kind alone would not say which deadline ended it; the text names the idle time, with 300
    // ms written as 0.3 s.
    EXPECT_NE(r.error().message.find("sent nothing for 0.3 s"), std::string::npos)
        << r.error().message;
    EXPECT_LT(took, 3s);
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
    // Far more time than the flood needs, so the line's length has to be what ends the request:
    // kind Other within 3 s, not TimedOut after 5 s.
    auto r = fetch(server, 5s);
    ASSERT_FALSE(r) << flood.name;
    EXPECT_EQ(r.error().kind, http::ErrorKind::Other) << flood.name << ": " << r.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << flood.name;
  }
}

TEST_F(HostileServerTest, AConnectionWithUnreadBytesAfterTheAnswerIsNotReused) {
  // The body of the second answer tells what the client did: "stale" for bytes left over from the
  // first read, "again" for a second request on the same connection, "fresh" for a new connection.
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

// Bytes that come while the connection waits in the pool, such as a time-out answer before the
// server closes, are nobody's answer: the next request goes on a new connection.
TEST_F(HostileServerTest, BytesThatComeWhileTheConnectionIsIdleKeepItFromBeingReused) {
  // The two promises order the test and the handler thread: the stray answer goes out after the
  // first has been read, and the second request starts after the stray bytes are sent. They are
  // declared before server, whose destructor joins the thread that uses them, so they outlive it.
  std::promise<void> first_read;
  // Shared because the script is kept in a std::function, which needs a copyable lambda; a plain
  // future can't be copied.
  auto first_done = first_read.get_future().share();
  std::promise<void> stray_sent;
  auto stray_done = stray_sent.get_future();
  HostileServer server({
      [first_done, &stray_sent](Peer& peer) {
        peer.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
        if (first_done.wait_for(5s) == std::future_status::ready)
          peer.send("HTTP/1.1 408 Request Timeout\r\nContent-Length: 5\r\n\r\nstale");
        stray_sent.set_value();
        if (peer.read_request()) peer.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain");
      },
      [](Peer& peer) { peer.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh"); },
  });
  auto first = fetch(server, 2s);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->body, "first");
  // The connection has to be in the pool before the signal; otherwise the bytes could arrive along
  // with the first answer, which is the case of the test above.
  ASSERT_EQ(client_->idle_connections(), 1u);
  first_read.set_value();
  ASSERT_EQ(stray_done.wait_for(5s), std::future_status::ready);
  auto second = fetch(server, 2s);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->status, 200u);
  EXPECT_EQ(second->body, "fresh");
  EXPECT_EQ(server.connections(), 2u);
}

// A kept connection that the server closes after reading the next request but before any of
// its answer is replaced, and the request sent again; one that ends in the middle of an
// answer's head fails the request, which may have been acted on.
TEST_F(HostileServerTest, AKeptConnectionClosedBeforeItsAnswerIsReplacedButNotInTheMiddle) {
  struct Cut {
    const char* name;
    std::string sent;  // of the second answer, before the close
    bool replaced;
  };
  const Cut cuts[] = {
      {"before the answer", "", true},
      {"in the status line", "HTTP/1.1 20", false},
      {"in the header fields", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", false},
  };
  for (const auto& cut : cuts) {
    HostileServer server({
        [&](Peer& peer) {
          if (!peer.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst")) return;
          // Returning from the script closes the connection. With an empty text send writes
          // nothing, so the client sees the end before any byte of its answer.
          if (peer.read_request()) peer.send(cut.sent);
        },
        [](Peer& peer) { peer.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfresh"); },
    });
    auto first = fetch(server, 2s);
    ASSERT_TRUE(first) << cut.name << ": " << first.error().message;
    auto second = fetch(server, 2s);
    if (cut.replaced) {
      ASSERT_TRUE(second) << cut.name << ": " << second.error().message;
      EXPECT_EQ(second->body, "fresh") << cut.name;
      EXPECT_EQ(server.connections(), 2u) << cut.name;
    } else {
      ASSERT_FALSE(second) << cut.name;
      EXPECT_EQ(second.error().kind, http::ErrorKind::Other) << cut.name;
      EXPECT_NE(second.error().message.find("partial message"), std::string::npos)
          << cut.name << ": " << second.error().message;
      EXPECT_EQ(server.connections(), 1u) << cut.name;
    }
  }
}

// A body far larger than the socket's buffers goes out whole and in order, on a new connection
// and on a kept one.
TEST_F(HostileServerTest, ABodyLargerThanTheSocketBuffersIsSentWhole) {
  constexpr std::size_t kSize = 24 * 1024 * 1024;
  std::string body(kSize, '\0');
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kSize; ++i) {
    // The values run from 0 to 250 and repeat. Those above 127 may turn negative as char, but the
    // server adds the bytes as unsigned char and gets the same numbers, so both sums agree.
    body[i] = static_cast<char>(i % 251);
    sum += i % 251;
  }
  HostileServer server({[](Peer& peer) {
    for (int i = 0; i < 2; ++i) {
      const auto got = peer.read_body(kSize);
      if (!got) return;
      const std::string text = std::to_string(*got);
      peer.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
                text);
      // The first head was read before the script began, so just one more is awaited here, ahead
      // of the second body.
      if (i == 0 && !peer.read_request()) return;
    }
  }});
  for (int i = 0; i < 2; ++i) {
    http::Request r;
    r.method = http::Method::Post;
    r.url = server.url("/upload");
    r.body = body;
    auto answer = fake_tsw::block_on(io_, client_->fetch(std::move(r), 20s));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, std::to_string(sum));
  }
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(HostileServerTest, InterimAnswersAreSkipped) {
  HostileServer server({[](Peer& peer) {
    for (int i = 0; i < 2; ++i) {
      // One write holds three heads. The two with a 1xx status have no body and must be passed
      // over; the 201 is the answer, and its body ends the exchange.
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

TEST_F(HostileServerTest, ABodyInPiecesIsReadWholeAfterWhatCameWithTheHead) {
  HostileServer server({[](Peer& peer) {
    for (int i = 0; i < 2; ++i) {
      // Stops inside the second chunk's size line, after the "1" but before its line end. The
      // parser has to keep that half line and finish it with the next read: "abc" and then "d".
      if (!peer.send(std::string(kChunkedHead) + "3\r\nabc\r\n1")) return;
      // Gives the client time to read the first write by itself; without the pause both could
      // arrive in one read.
      std::this_thread::sleep_for(20ms);
      peer.send("\r\nd\r\n0\r\nX-Trailer: t\r\n\r\n");
      if (!peer.read_request()) return;
    }
  }});
  for (int i = 0; i < 2; ++i) {
    auto r = fetch(server, 2s);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "abcd");
  }
  EXPECT_EQ(server.connections(), 1u);
}

// The last chunk comes with the head and its end in single bytes: the parser is handed more
// bytes each time, never the same ones again.
TEST_F(HostileServerTest, ALastChunkThatCameWithTheHeadIsReadToItsEndInSingleBytes) {
  const struct {
    const char* name;
    std::string first;
    std::string rest;  // sent one byte at a time
    const char* body;
  } cases[] = {
      {"no trailer", std::string(kChunkedHead) + "0\r\n", "\r\n", ""},
      {"trailer", std::string(kChunkedHead) + "0\r\n", "X-Trailer: t\r\n\r\n", ""},
      {"after data", std::string(kChunkedHead) + "3\r\nabc\r\n0\r\n", "X-T: t\r\n\r\n", "abc"},
  };
  for (const auto& c : cases) {
    HostileServer server({[&](Peer& peer) {
      if (!peer.send(c.first)) return;
      for (char byte : c.rest) {
        // The pause keeps the bytes apart, so the client tends to read them one by one; the 16
        // bytes of the second case take at least 32 ms, well inside the 5 s.
        std::this_thread::sleep_for(2ms);
        if (!peer.send(std::string_view(&byte, 1))) return;
      }
    }});
    auto r = fetch(server, 5s);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->body, c.body) << c.name;
  }
}

// A server that keeps the connection open without a word more until the client closes it.
struct Silent {
  std::string first;  // sent after the request, then nothing
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  HostileServer::Script script() const {
    return [first = first, closed = closed](Peer& peer) {
      // read_request also gives false when the server stops or the peer's 5 s are up, so a test
      // must see the flag well before that for it to mean that the client closed; the waits below
      // take 2 s at most.
      if (peer.send(first) && !peer.read_request()) *closed = true;
    };
  }
};

// The client here measures its deadlines on a clock the tests move by hand, so a deadline can be
// met to the millisecond; real time just limits how long a test waits for the sockets. An
// operation is started without blocking, the clock is advanced, and io_ is run until the future is
// ready.
class DeadlineClockTest : public ::testing::Test {
 protected:
  DeadlineClockTest() {
    http::ClientOptions options;
    options.deadline_clock = clock_;
    client_ = http::Client::create(io_.get_executor(), options).value();
  }
  // Queues the task on io_ and returns at once; it makes progress when finishes or run_until runs
  // io_. The future holds an optional, so tests dereference what get() returns.
  template <class T>
  std::future<std::optional<T>> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(io_, fake_tsw::detail::optional_of(std::move(task)),
                                 boost::asio::use_future);
  }
  // Asks the future without waiting, because io_ has to keep running meanwhile: a plain get() on
  // an unfinished task would block with nobody running it.
  template <class T>
  bool finishes(std::future<T>& f, std::chrono::milliseconds limit) {
    return fake_tsw::run_until(
        io_, [&] { return f.wait_for(0s) == std::future_status::ready; }, limit);
  }
  // Sends a request to the server and waits for the response head.
  common::Result<http::Response, http::Error> head_from(const HostileServer& server,
                                                        std::chrono::milliseconds timeout) {
    http::Request r;
    r.url = server.url("/x");
    auto sent = start(client_->send(std::move(r), timeout));
    if (!finishes(sent, 5s)) return common::unexpected(http::Error{{}, "no answer in time"});
    return std::move(*sent.get());
  }
  // Moves the clock to 1 ms short of the deadline, then to it.
  template <class T>
  void expect_timed_out_at(std::future<T>& f, std::chrono::milliseconds deadline) {
    // Waits until the task has its one wait on the clock. Moving the clock sooner could come
    // before the request had fixed its deadline, which would then lie later than expected.
    ASSERT_TRUE(fake_tsw::run_until(io_, [&] { return clock_->pending().size() == 1; }));
    clock_->advance(deadline - 1ms);
    EXPECT_FALSE(finishes(f, 50ms)) << "ended before its deadline";
    clock_->advance(1ms);
    ASSERT_TRUE(finishes(f, 5s)) << "still under way at its deadline";
  }
  boost::asio::io_context io_;
  std::shared_ptr<runtime::ManualSleeper> clock_ = std::make_shared<runtime::ManualSleeper>();
  std::shared_ptr<http::Client> client_;
};

TEST_F(DeadlineClockTest, AnswerInTimeEndsTheDeadlineWait) {
  HostileServer server({[](Peer& peer) {
    do {
      peer.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    } while (peer.read_request());
  }});
  http::Request r;
  r.url = server.url("/x");
  auto fetched = start(client_->fetch(std::move(r), 1000ms));
  ASSERT_TRUE(finishes(fetched, 5s));
  auto answer = *fetched.get();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "ok");
  // A finished request must take its wait off the clock; one left behind could later strike a
  // connection that is back in the pool.
  EXPECT_TRUE(clock_->pending().empty());
  EXPECT_EQ(client_->idle_connections(), 1u);
}

TEST_F(DeadlineClockTest, AResponseTellsItsTimeOutAndWhenItsDeadlinePassed) {
  HostileServer server(
      {[](Peer& peer) { peer.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); }});
  auto response = head_from(server, 1000ms);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->timeout(), 1000ms);
  clock_->advance(999ms);
  EXPECT_FALSE(response->deadline_passed());
  clock_->advance(1ms);
  EXPECT_TRUE(response->deadline_passed());
}

TEST_F(DeadlineClockTest, HungRequestTimesOutWhenTheClockReachesItsDeadline) {
  Silent silent;
  HostileServer server({silent.script()});
  http::Request r;
  r.url = server.url("/x");
  auto fetched = start(client_->fetch(std::move(r), 1000ms));
  expect_timed_out_at(fetched, 1000ms);
  auto answer = *fetched.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, http::ErrorKind::TimedOut);
  EXPECT_EQ(answer.error().message, "request to " + server.url("") + " timed out");
  EXPECT_EQ(client_->idle_connections(), 0u);
  EXPECT_TRUE(fake_tsw::run_until(
      io_, [&] { return silent.closed->load(); }, 2s))
      << "the connection stays open";
}

TEST_F(DeadlineClockTest, HungBodyTimesOutAtTheRequestsDeadline) {
  // Promises 10 bytes and sends 3, so the head arrives and the body read waits for 7 more.
  Silent silent{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"};
  HostileServer server({silent.script()});
  auto response = head_from(server, 1000ms);
  ASSERT_TRUE(response) << response.error().message;
  clock_->advance(400ms);
  auto body = start(response->read_body());
  // Of the 1000 ms given to send, 400 passed before the body was asked for, so 600 are left. A
  // deadline started anew by read_body would still be 400 ms away at this point.
  expect_timed_out_at(body, 600ms);
  auto read = *body.get();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, http::ErrorKind::TimedOut);
  EXPECT_EQ(client_->idle_connections(), 0u);
  EXPECT_TRUE(fake_tsw::run_until(
      io_, [&] { return silent.closed->load(); }, 2s));
}

}  // namespace
