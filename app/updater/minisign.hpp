// Minisign signatures (Ed25519) as the update channel carries them: the configured public key
// and each release's signature are the Base64 form of the signing tool's key file and
// signature file. A signature holds only when its key id is the key's, the Ed25519 signature
// over the bytes (or over their BLAKE2b-512 digest, the prehashed form) checks out, and the
// global signature over the signature and its trusted comment checks out too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace app::updater {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The Base64 text of a public-key file.
common::Result<PublicKey, std::string> parse_public_key(std::string_view base64_file);

// A signature file whose key id is the key's and whose trusted comment the key signed; the
// bytes it covers are checked apart, so that they can be read after it.
struct Signature {
  bool prehashed = false;  // "ED": it signs the BLAKE2b-512 digest of the bytes
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
};
common::Result<Signature, std::string> read_signature(const PublicKey& key,
                                                      std::string_view base64_signature);
// Checks what the signature signs: the bytes themselves, or for a prehashed one their digest.
common::Result<void, std::string> verify_signed(const PublicKey& key, const Signature& signature,
                                                std::span<const std::uint8_t> message);

// The BLAKE2b-512 digest of bytes that arrive in pieces, as a prehashed signature signs them.
class Prehash {
 public:
  Prehash();
  void update(std::span<const std::uint8_t> piece);
  std::array<std::uint8_t, 64> finish();

 private:
  alignas(64) std::array<unsigned char, 384> state_{};
};

// Checks `bytes` against the Base64 text of a signature file, and answers its trusted comment;
// the failure is the text shown to the user.
common::Result<std::string, std::string> verify(const PublicKey& key,
                                                std::string_view base64_signature,
                                                std::span<const std::uint8_t> bytes);

// What a release's trusted comment says of it: tab- or space-separated "key:value" fields,
// among them "version:3.4.0" and "platform:linux-x86_64" (the signing tool's own
// "timestamp:" and "file:" fields may stand beside them).
struct ReleaseComment {
  std::optional<std::string> version;
  std::optional<std::string> platform;
};
ReleaseComment read_release_comment(std::string_view trusted_comment);

// Plain Base64 (with padding); none when the text is not Base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace app::updater
