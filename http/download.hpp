// A download too large to hold: one GET whose answer body is handed on piece by piece as it
// arrives, on a connection of its own. Besides the total deadline it has an idle deadline:
// a peer that sends no byte for that long ends it with the time-out error.
//
//   http::Download job{request, std::chrono::minutes(30), std::chrono::seconds(60)};
//   job.on_head = [](const http::DownloadHead& head) { ... };
//   job.on_piece = [&](std::string_view piece) { return write(piece); };
//   auto done = co_await http::download(executor, client_options, std::move(job));
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "http/client.hpp"

namespace http {

struct DownloadHead {
  unsigned status = 0;
  std::optional<std::uint64_t> content_length;
};

struct Download {
  Request request;
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds idle_timeout{30'000};
  // Told the final answer's head before any of its body; a failure text ends the download.
  std::function<common::Result<void, std::string>(const DownloadHead&)> on_head;
  // Each piece of the body, at most a few KiB; a failure text ends the download.
  std::function<common::Result<void, std::string>(std::string_view)> on_piece;
};

// The TLS roots and the body limit are the options' (the request's own limit first). A
// refusal of on_head or on_piece comes back as ErrorKind::Other with its text.
boost::asio::awaitable<common::Result<void, Error>> download(boost::asio::any_io_executor executor,
                                                             const ClientOptions& options,
                                                             Download job);

}  // namespace http
