// The update channel's far side for tests: a Minisign signing key made at run time (the key
// files and signature files in the signing tool's format, Base64 as the manifest carries
// them) and a release server over HTTPS that answers each path with what a test put there.
//
//   auto key = update_fake::SigningKey::generate();
//   update_fake::ReleaseServer server;
//   server.put("/pkg/kestrelink", {200, bytes, "application/octet-stream"});
//   std::string sig = key.sign(bytes);
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.hpp"
#include "testing/tls_fake/tls_fake.hpp"

namespace update_fake {

class SigningKey {
 public:
  static SigningKey generate();
  // Base64 of the public-key file.
  std::string public_key_base64() const;
  // Base64 of the signature file of `bytes`; prehashed ("ED") as the signing tool makes them
  // by default, else the plain form ("Ed").
  std::string sign(
      std::string_view bytes, bool prehashed = true,
      std::string_view trusted_comment = "timestamp:1765870000\tfile:kestrelink") const;
  // The signature of a release's package, its trusted comment naming the release's version
  // and platform as the release steps sign them.
  std::string sign_release(std::string_view bytes, std::string_view version,
                           std::string_view platform, bool prehashed = true) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

// Base64 of a text.
std::string base64(std::string_view bytes);

class ReleaseServer {
 public:
  ReleaseServer();
  // The answer of `path`; a path nothing was put at answers 404.
  void put(std::string path, tls_fake::HttpsReply reply);
  // "https://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;
  // The authority the server's certificate chains to.
  const std::string& roots_pem() const { return authority_.certificate_pem(); }
  std::vector<tls_fake::HttpsRequest> requests() const { return server_->requests(); }

 private:
  tls_fake::Authority authority_;
  mutable std::mutex mutex_;
  std::map<std::string, tls_fake::HttpsReply, std::less<>> replies_;
  std::unique_ptr<tls_fake::HttpsServer> server_;
};

// The update source of a real program started by a test or benchmark: a release server on
// loopback that has no newer release (204), so that the program's update check never looks
// past loopback for the release build's source.
class NoUpdateSource {
 public:
  NoUpdateSource();
  // The program's start flag that aims its update check here.
  std::string start_flag() const;
  // The program's environment entry that makes it trust this server's certificate.
  std::string trust_environment() const;
  // How many update checks have reached this server.
  std::size_t checks() const;

 private:
  ReleaseServer server_;
  testing_support::TempDir dir_;
  std::filesystem::path roots_;
};

}  // namespace update_fake
