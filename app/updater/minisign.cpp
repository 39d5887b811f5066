/*
 * Decodes minisign key and signature files and checks Ed25519 signatures with libsodium.
 * parse_public_key yields the key; read_signature decodes a signature file and checks its trusted
 * comment before handing anything out; verify_signed then checks the content. verify runs those
 * last two steps in one call for bytes already in memory, while a caller with bytes in pieces
 * reads the signature first, feeds a Prehash if `prehashed` is set, and passes the digest to
 * verify_signed. read_release_comment checks no signature, so it belongs after those steps.
 */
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
  // sodium_init answers 1 when the library is already set up, so just a negative result is a
  // failure; the static keeps the first answer.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> decode_bytes(std::string_view text) {
  // Four characters carry three bytes, and the extra 3 cover an incomplete group: 10 characters
  // get 9 bytes of room for at most 7.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character without an error, so the
  // comparison with the text's end is what refuses trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(size);
  return out;
}

// The lines of a key or signature file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, which must outlive them. A final line end adds no empty line,
  // so two ended lines give two entries.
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
  // decode_bytes does not initialise the library itself; the key and signature readers come
  // through here before they call it directly.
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
  // 2 algorithm bytes, 8 of key id and 32 of key make 42; the exact length keeps the indexing and
  // the copies below in range.
  if (!raw || raw->size() != 2 + key.key_id.size() + key.key.size())
    return common::unexpected(std::string(kInvalidEncoding));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
    return common::unexpected(std::string(kUnsupportedAlgorithm));
  std::copy_n(raw->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(raw->begin() + 2 + key.key_id.size(), key.key.size(), key.key.begin());
  return key;
}

common::Result<Signature, std::string> read_signature(const PublicKey& key,
                                                      std::string_view base64_signature) {
  const auto file = decode_base64(base64_signature);
  if (!file)
    return common::unexpected(std::string(
        "failed to decode the base64 signature: it must be the content of the .sig file"));
  const auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return common::unexpected(std::string(kInvalidEncoding));
  const auto raw = decode_bytes(lines[1]);
  const auto global = decode_bytes(lines[3]);
  Signature out;
  if (!raw || raw->size() != 2 + key.key_id.size() + out.signature.size() || !global ||
      global->size() != kSignatureSize)
    return common::unexpected(std::string(kInvalidEncoding));
  // "Ed" signs the bytes themselves, "ED" their BLAKE2b-512 digest.
  out.prehashed = (*raw)[0] == 'E' && (*raw)[1] == 'D';
  if (!out.prehashed && !((*raw)[0] == 'E' && (*raw)[1] == 'd'))
    return common::unexpected(std::string(kUnexpectedAlgorithm));
  if (!std::equal(key.key_id.begin(), key.key_id.end(), raw->begin() + 2))
    return common::unexpected(std::string(kDifferentKey));
  std::copy_n(raw->begin() + 2 + key.key_id.size(), out.signature.size(), out.signature.begin());

  // The trusted comment is bound to the signature by the global signature.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The signed text is the 64 signature bytes followed by the comment without its prefix, so a
  // comment taken from another release's signature file fails here.
  std::vector<std::uint8_t> signed_comment(out.signature.begin(), out.signature.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return common::unexpected(std::string(kVerificationFailed));
  out.trusted_comment = std::string(comment);
  return out;
}

// `prehashed` is not looked at here: the caller must pass the 64-byte digest when it is set and
// the bytes themselves otherwise.
common::Result<void, std::string> verify_signed(const PublicKey& key, const Signature& signature,
                                                std::span<const std::uint8_t> message) {
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0)
    return common::unexpected(std::string(kVerificationFailed));
  return {};
}

// The header holds the hash state as a plain byte array of 384, so the build has to stop if the
// library's state no longer fits.
static_assert(sizeof(crypto_generichash_state) <= 384);

Prehash::Prehash() {
  (void)sodium_ready();
  // No key, and 64 bytes of output. BLAKE2b mixes the output length into its starting state, so
  // finish must ask for the same length.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void Prehash::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            piece.data(), piece.size());
}

// Ends the hash. The class has no way back to a fresh state, so each message needs its own
// Prehash.
std::array<std::uint8_t, 64> Prehash::finish() {
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                           digest.data(), digest.size());
  return digest;
}

common::Result<std::string, std::string> verify(const PublicKey& key,
                                                std::string_view base64_signature,
                                                std::span<const std::uint8_t> bytes) {
  auto signature = read_signature(key, base64_signature);
  if (!signature) return common::unexpected(std::move(signature).error());
  if (signature->prehashed) {
    Prehash digest;
    digest.update(bytes);
    const auto hashed = digest.finish();
    if (auto checked = verify_signed(key, *signature, hashed); !checked)
      return common::unexpected(std::move(checked).error());
  } else if (auto checked = verify_signed(key, *signature, bytes); !checked) {
    return common::unexpected(std::move(checked).error());
  }
  return std::move(signature->trusted_comment);
}

ReleaseComment read_release_comment(std::string_view trusted_comment) {
  ReleaseComment out;
  // A field given twice makes the comment say two things: neither is taken.
  bool version_twice = false;
  bool platform_twice = false;
  auto take = [](std::optional<std::string>& slot, bool& twice, std::string_view value) {
    twice = twice || slot.has_value();
    slot = std::string(value);
  };
  while (!trusted_comment.empty()) {
    const auto start = trusted_comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    trusted_comment.remove_prefix(start);
    const auto end = trusted_comment.find_first_of(" \t");
    const std::string_view field = trusted_comment.substr(0, end);
    trusted_comment.remove_prefix(field.size());
    // The first colon splits, so a value may hold more of them. "version:" gives an empty text,
    // not an absent one, and a word without a colon is skipped.
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = field.substr(colon + 1);
    if (name == "version") take(out.version, version_twice, value);
    if (name == "platform") take(out.platform, platform_twice, value);
  }
  // Cleared after the loop: if the slot were emptied at the second sighting, a third would find it
  // free and its value would stand.
  if (version_twice) out.version.reset();
  if (platform_twice) out.platform.reset();
  return out;
}

}  // namespace app::updater
