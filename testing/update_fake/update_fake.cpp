/*
 * Signs bytes in Minisign's format with libsodium and serves canned replies over HTTPS. A
 * SigningKey builds the text of a key or signature file and encodes it whole in Base64, around
 * parts that are Base64 already. ReleaseServer looks up each request's target in a map that put
 * fills, under a mutex because lookups run on the server's thread. NoUpdateSource puts one empty
 * reply there and hands out the flag and environment entry that lead a program to it.
 */
#include "testing/update_fake/update_fake.hpp"

#include <sodium.h>

#include <stdexcept>

namespace update_fake {
namespace {

void ensure_sodium() {
  // sodium_init returns 1 when the library has already started, so repeated calls are fine and
  // only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

std::string base64_bytes(const std::uint8_t* data, std::size_t size) {
  // The length counts the terminating NUL: 3 bytes give 5 here, and 4 characters after the resize.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

std::string base64(std::string_view bytes) {
  ensure_sodium();
  return base64_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

SigningKey SigningKey::generate() {
  ensure_sodium();
  SigningKey key;
  crypto_sign_keypair(key.public_key_.data(), key.secret_key_.data());
  // The id is random and not derived from the key. It goes into both the key file and the
  // signatures, which lets a verifier match one to the other.
  randombytes_buf(key.key_id_.data(), key.key_id_.size());
  return key;
}

std::string SigningKey::public_key_base64() const {
  // 2 bytes of algorithm, 8 of key id and 32 of key: 42 bytes, or 56 characters of Base64.
  std::vector<std::uint8_t> raw{'E', 'd'};
  raw.insert(raw.end(), key_id_.begin(), key_id_.end());
  raw.insert(raw.end(), public_key_.begin(), public_key_.end());
  const std::string file =
      "untrusted comment: minisign public key\n" + base64_bytes(raw.data(), raw.size()) + "\n";
  return base64(file);
}

std::string SigningKey::sign(std::string_view bytes, bool prehashed,
                             std::string_view trusted_comment) const {
  ensure_sodium();
  // Declared outside the branch because `message` points into it when the signature is made.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t message_size = bytes.size();
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  // The second letter tells the verifier whether to hash the bytes first, so it must agree with
  // the branch above.
  std::vector<std::uint8_t> raw{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
  raw.insert(raw.end(), key_id_.begin(), key_id_.end());
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, message, message_size, secret_key_.data());
  raw.insert(raw.end(), signature.begin(), signature.end());

  // The second signature covers the 64 signature bytes followed by the comment, without the
  // "trusted comment: " label. A changed comment, or one moved to another signature, then fails to
  // verify.
  std::vector<std::uint8_t> signed_comment(signature.begin(), signature.end());
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<std::uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, signed_comment.data(), signed_comment.size(),
                       secret_key_.data());
  // Four lines, told apart by position, so the trusted comment must not contain a line break.
  const std::string file = "untrusted comment: signature from minisign secret key\n" +
                           base64_bytes(raw.data(), raw.size()) +
                           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                           base64_bytes(global.data(), global.size()) + "\n";
  return base64(file);
}

std::string SigningKey::sign_release(std::string_view bytes, std::string_view version,
                                     std::string_view platform, bool prehashed) const {
  return sign(bytes, prehashed,
              "timestamp:1765870000 version:" + std::string(version) +
                  " platform:" + std::string(platform));
}

ReleaseServer::ReleaseServer() : authority_(tls_fake::Authority::create()) {
  // The handler captures `this` and uses the mutex and the map. As the last member, the server is
  // destroyed first and joins its thread while both still exist.
  server_ = std::make_unique<tls_fake::HttpsServer>(
      authority_.issue("IP:127.0.0.1"), [this](const tls_fake::HttpsRequest& request) {
        std::lock_guard lock(mutex_);
        // Matches the target exactly, query included: a reply put at "/a" does not answer
        // "/a?x=1".
        auto it = replies_.find(request.target);
        if (it == replies_.end()) return tls_fake::HttpsReply{404, "not found", "text/plain"};
        return it->second;
      });
}

void ReleaseServer::put(std::string path, tls_fake::HttpsReply reply) {
  std::lock_guard lock(mutex_);
  replies_[std::move(path)] = std::move(reply);
}

std::string ReleaseServer::url(std::string_view path) const {
  // Joined as it stands, so the path has to begin with "/".
  return server_->base_url() + std::string(path);
}

namespace {
constexpr std::string_view kManifestPath = "/latest.json";
}  // namespace

NoUpdateSource::NoUpdateSource() {
  // HTTP allows no body with a 204, so the text stays empty.
  server_.put(std::string(kManifestPath), {204, "", "application/json"});
  roots_ = dir_.write("update-roots.pem", server_.roots_pem());
}

std::string NoUpdateSource::start_flag() const {
  return "--test-update-endpoint=" + server_.url(kManifestPath);
}

// OpenSSL reads the file named here in place of the system's trusted roots file.
std::string NoUpdateSource::trust_environment() const { return "SSL_CERT_FILE=" + roots_.string(); }

std::size_t NoUpdateSource::checks() const {
  std::size_t n = 0;
  // Each comparison adds 0 or 1; requests for other targets do not count.
  for (const auto& r : server_.requests()) n += r.target == kManifestPath;
  return n;
}

}  // namespace update_fake
