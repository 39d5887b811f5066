#include "app/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace app::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;  // 64

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> decode_bytes(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(size);
  return out;
}

// The lines of a key or signature file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  auto bytes = decode_bytes(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

common::Result<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return common::unexpected(std::string(kInvalidEncoding));
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return common::unexpected(std::string(kInvalidEncoding));
  const auto raw = decode_bytes(lines[1]);
  PublicKey key;
  if (!raw || raw->size() != 2 + key.key_id.size() + key.key.size())
    return common::unexpected(std::string(kInvalidEncoding));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
    return common::unexpected(std::string(kUnsupportedAlgorithm));
  std::copy_n(raw->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(raw->begin() + 2 + key.key_id.size(), key.key.size(), key.key.begin());
  return key;
}

common::Result<void, std::string> verify(const PublicKey& key, std::string_view base64_signature,
                                         std::span<const std::uint8_t> bytes) {
  const auto file = decode_base64(base64_signature);
  if (!file)
    return common::unexpected(std::string(
        "failed to decode the base64 signature: it must be the content of the .sig file"));
  const auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return common::unexpected(std::string(kInvalidEncoding));
  const auto raw = decode_bytes(lines[1]);
  const auto global = decode_bytes(lines[3]);
  if (!raw || raw->size() != 2 + key.key_id.size() + kSignatureSize || !global ||
      global->size() != kSignatureSize)
    return common::unexpected(std::string(kInvalidEncoding));
  // "Ed" signs the bytes themselves, "ED" their BLAKE2b-512 digest.
  const bool prehashed = (*raw)[0] == 'E' && (*raw)[1] == 'D';
  if (!prehashed && !((*raw)[0] == 'E' && (*raw)[1] == 'd'))
    return common::unexpected(std::string(kUnexpectedAlgorithm));
  if (!std::equal(key.key_id.begin(), key.key_id.end(), raw->begin() + 2))
    return common::unexpected(std::string(kDifferentKey));
  const std::uint8_t* signature = raw->data() + 2 + key.key_id.size();

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const std::uint8_t* message = bytes.data();
  std::size_t message_size = bytes.size();
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature, message, message_size, key.key.data()) != 0)
    return common::unexpected(std::string(kVerificationFailed));

  // The trusted comment is bound to the signature by the global signature.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  std::vector<std::uint8_t> signed_comment(signature, signature + kSignatureSize);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return common::unexpected(std::string(kVerificationFailed));
  return {};
}

}  // namespace app::updater
