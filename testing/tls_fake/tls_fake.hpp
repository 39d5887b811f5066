// TLS for tests: a certificate authority made at run time with OpenSSL, server certificates it
// issues, and a small HTTPS server on 127.0.0.1 (an ephemeral port) that answers every request
// through a handler and records what it received. The server runs on a thread of its own;
// every member may be called from any thread.
//
//   auto ca = tls_fake::Authority::create();
//   tls_fake::HttpsServer server(ca.issue("IP:127.0.0.1"), [](const tls_fake::HttpsRequest&) {
//     return tls_fake::HttpsReply{200, R"({"ok":true})"};
//   });
//   http::ClientOptions options;
//   options.tls_roots_pem = ca.certificate_pem();   // the client trusts this authority only
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tls_fake {

// A certificate and its private key, both PEM.
struct Identity {
  std::string certificate_pem;
  std::string key_pem;
};

class Authority {
 public:
  // A self-signed root (EC P-256, SHA-256) valid from an hour ago for a day.
  static Authority create(std::string_view common_name = "Kestrelink Test Authority");
  ~Authority();
  Authority(Authority&&) noexcept;
  Authority& operator=(Authority&&) noexcept;

  const std::string& certificate_pem() const { return certificate_pem_; }
  // A server certificate for the subject alternative names ("IP:127.0.0.1,DNS:localhost"),
  // signed by this authority.
  Identity issue(std::string_view subject_alt_names) const;

 private:
  struct Keys;
  explicit Authority(std::unique_ptr<Keys> keys, std::string pem);
  std::unique_ptr<Keys> keys_;
  std::string certificate_pem_;
};

struct HttpsRequest {
  std::string method;
  std::string target;              // as received, e.g. "/v1/forecast?latitude=51.5"
  std::optional<std::string> sni;  // the server name the client sent, if any
  std::string accept = {};         // the Accept header, empty when none was sent
};

struct HttpsReply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  // A Content-Length above the body's size: the body is sent, then the connection is cut.
  std::optional<std::size_t> declared_length = std::nullopt;
  // With a declared length: how long the server stays silent after the body before the cut.
  std::chrono::milliseconds stall{0};
};

class HttpsServer {
 public:
  using Handler = std::function<HttpsReply(const HttpsRequest&)>;
  HttpsServer(Identity identity, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:{port}"
  std::string base_url() const;
  std::vector<HttpsRequest> requests() const;
  // Connections whose handshake failed (the client refused the certificate, say).
  std::size_t failed_handshakes() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tls_fake
