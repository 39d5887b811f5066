/*
 * Serves files to the web view along two separate paths and hands the embedded ones to the
 * companion server as a tree. For the page, serve_page turns a request path into table keys, finds
 * an entry by binary search, decompresses it, works out its media type and, for HTML, attaches the
 * policy made by configured_policy and page_policy. For the asset scheme, serve_asset resolves the
 * path, matches it against the scope, opens the file, then reads its first bytes and the wanted
 * range. No content is kept between requests, and failures come back as empty optionals or as a
 * status.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <system_error>

#include "common/percent.hpp"
#include "companion/ui_tree.hpp"
#include "logging/logging.hpp"

namespace app::assets {

namespace {

constexpr std::string_view kLogTarget = "app::assets";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Closes the descriptor on every return after the open; a negative value means the open failed and
// there is nothing to close.
struct File {
  int fd = -1;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

// `length` bytes from `offset`; fewer when the file ends first (it shrank). None on a failure.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string out(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    // pread takes an explicit offset, so reading the head for the media type does not move the
    // start of the later range read. It may return fewer bytes than asked, hence the loop.
    const ssize_t n =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes that were never filled when the file ended early.
  out.resize(done);
  return out;
}

// Changes only A to Z, so the result does not depend on the locale.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Relies on the table being sorted by path bytes. lower_bound gives the first entry not less than
// the path, which may be a different one, so equality is checked afterwards.
const EmbeddedAsset* find(std::string_view path, std::span<const EmbeddedAsset> table) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.plain_size, '\0');
  // In and out: the room in the buffer going in, the bytes produced coming back. A stream that
  // decodes well but to fewer bytes than the table states is refused as well.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(asset.size, asset.data, &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.plain_size)
    return std::nullopt;
  return out;
}

std::shared_ptr<const companion::EmbeddedUiTree> companion_ui_tree(
    std::span<const EmbeddedAsset> table) {
  // The closures added below keep a reference to the table's own entry, not a copy, so the table's
  // storage must stay in place as long as the tree does.
  auto tree = std::make_shared<companion::EmbeddedUiTree>();
  // Decompressed when a phone asks: held whole, the page's files would stay in memory for a
  // server that mostly serves nobody.
  for (const auto& asset : table) tree->add(asset.path, [&asset] { return decompress(asset); });
  return tree;
}

std::string media_type(std::string_view path, std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  // The four bytes between the two marks hold the RIFF chunk size, which varies, so they are not
  // compared.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WAVE")
    return "audio/x-wav";
  // An MP3 without an ID3 tag starts with a frame header, whose first eleven bits are all set. FF
  // FB passes, since FB & E0 is E0; a JPEG's FF D8 does not, since D8 & E0 is C0.
  if (bytes.starts_with("ID3") ||
      (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
       (static_cast<unsigned char>(bytes[1]) & 0xE0) == 0xE0))
    return "audio/mpeg";
  // Takes the last dot of the whole path. With a dot only in a folder name, as in "/a.b/c", the
  // extension becomes "b/c", which matches no entry and ends in the general type.
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : lower_ascii(path.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},     {"htm", "text/html"},         {"css", "text/css"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"},   {"json", "application/json"},
      {"png", "image/png"},      {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},       {"webp", "image/webp"},
      {"mp3", "audio/mpeg"},     {"wav", "audio/x-wav"},       {"ogg", "audio/ogg"},
      {"woff", "font/woff"},     {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"txt", "text/plain"},     {"wasm", "application/wasm"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

std::string configured_policy(const PolicyOptions& options) {
  std::string connect = "connect-src 'self'";
  // The page's development server is reached over both HTTP and a web socket, and connect-src
  // lists the two schemes separately.
  if (options.development) connect += " http://localhost:1420 ws://localhost:1420";
  return "default-src 'self' asset: http://asset.localhost; script-src 'self'; style-src 'self' "
         "'unsafe-inline'; img-src 'self' asset: http://asset.localhost data:; media-src 'self' "
         "asset: http://asset.localhost; font-src 'self' asset: http://asset.localhost data:; " +
         connect + "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

std::string page_policy(std::string_view configured, std::span<const std::string_view> digests,
                        std::span<const std::string_view> page_digests) {
  std::string out;
  bool had_script_src = false;
  auto add = [&](std::string_view directive) {
    if (!out.empty()) out += "; ";
    out += directive;
  };
  std::size_t start = 0;
  // The bound is inclusive because the last directive has no semicolon: its end is the text's
  // size, and start then becomes size + 1, which ends the loop. Empty pieces, as after a closing
  // semicolon, are dropped.
  while (start <= configured.size()) {
    auto end = configured.find(';', start);
    if (end == std::string_view::npos) end = configured.size();
    const std::string_view directive = trim(configured.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    if (directive.starts_with("script-src ") || directive == "script-src") {
      had_script_src = true;
      std::string d(directive);
      // The padding spaces let 'self' match as a whole word even at the very end of the directive.
      if ((" " + d + " ").find(" 'self' ") == std::string::npos) d += " 'self'";
      for (auto s : digests) (d += ' ') += s;
      for (auto s : page_digests) (d += ' ') += s;
      add(d);
    } else {
      add(directive);
    }
  }
  // Without a script-src directive browsers fall back to default-src, and the digests would have
  // nowhere to go.
  if (!had_script_src) {
    std::string d = "script-src 'self'";
    for (auto s : digests) (d += ' ') += s;
    for (auto s : page_digests) (d += ' ') += s;
    add(d);
  }
  return out;
}

std::optional<PageAnswer> serve_page(std::string_view request_path,
                                     std::span<const EmbeddedAsset> table,
                                     std::span<const std::string_view> digests,
                                     const PolicyOptions& options) {
  // One trailing slash goes before decoding and one leading slash after it. "/settings/" becomes
  // "settings", which is tried as "/settings", "/settings.html" and "/settings/index.html" before
  // the page itself; "/" becomes empty and then "index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = common::percent_decode(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  const EmbeddedAsset* asset = nullptr;
  for (std::size_t i = 0; i < std::size(candidates) && asset == nullptr; ++i) {
    asset = find(candidates[i], table);
    if (asset == nullptr && i + 1 < std::size(candidates))
      LOG_DEBUG(kLogTarget, "asset not found; trying next candidate",
                {{"next", candidates[i + 1]}});
  }
  if (asset == nullptr) {
    LOG_ERROR(kLogTarget, "index.html is missing from the embedded page files");
    return std::nullopt;
  }
  // A damaged entry ends the request without an answer; the candidates after it are not tried.
  auto bytes = decompress(*asset);
  if (!bytes) {
    LOG_ERROR(kLogTarget, "embedded page file does not decompress", {{"path", asset->path}});
    return std::nullopt;
  }
  PageAnswer answer{std::string(asset->path), std::move(*bytes), {}, std::nullopt};
  answer.media_type = media_type(answer.path, answer.bytes);
  // Judged by the entry that answered, not by the request, so a route such as "/settings" that
  // falls back to "/index.html" still carries the policy.
  if (answer.path.ends_with(".html")) {
    // Only "/index.html" is listed, and it has no inline script.
    answer.policy = page_policy(configured_policy(options), digests, {});
  }
  return answer;
}

std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  header = trim(header);
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  header = trim(header);
  // Several ranges in one header are not supported. The test for an empty file also keeps size - 1
  // below from wrapping around.
  if (header.find(',') != std::string_view::npos || size == 0) return std::nullopt;
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // The whole trimmed text must be one unsigned decimal number: a sign, trailing characters or a
  // value beyond 64 bits make it fail.
  auto number = [](std::string_view s, std::uint64_t& v) {
    s = trim(s);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
  };
  const std::string_view a = trim(header.substr(0, dash));
  const std::string_view b = trim(header.substr(dash + 1));
  std::uint64_t first = 0;
  std::uint64_t last = size - 1;
  // No first number means the last n bytes: "bytes=-500" of 1000 gives 500 to 999, and a suffix
  // longer than the file gives all of it. "bytes=-0" would select nothing and is refused.
  if (a.empty()) {
    std::uint64_t suffix = 0;
    if (!number(b, suffix) || suffix == 0) return std::nullopt;
    first = suffix >= size ? 0 : size - suffix;
  } else {
    if (!number(a, first) || first >= size) return std::nullopt;
    if (!b.empty()) {
      if (!number(b, last) || last < first) return std::nullopt;
      // An end past the file is cut to its last byte: "bytes=900-2000" of 1000 gives 900 to 999. A
      // start past the end is refused above instead.
      last = std::min(last, size - 1);
    }
  }
  return ByteRange{first, last};
}

// Compares whole path components rather than text, so "/data/sounds2/a.wav" is not taken to be
// inside "/data/sounds". Both paths must already be canonical, as ".." is compared here like a
// name.
bool in_scope(const std::filesystem::path& path, const std::filesystem::path& scope) {
  auto p = path.begin();
  for (auto s = scope.begin(); s != scope.end(); ++s, ++p) {
    if (s->empty() && std::next(s) == scope.end()) break;  // trailing separator
    if (p == path.end() || *p != *s) return false;
  }
  return true;
}

AssetAnswer serve_asset(std::string_view encoded_path, std::optional<std::string_view> range,
                        const std::optional<std::filesystem::path>& scope) {
  const std::string decoded = common::percent_decode(encoded_path);
  auto refuse = [&](int status) {
    AssetAnswer a;
    a.status = status;
    a.error = "asset protocol not configured to allow the path: " + decoded;
    LOG_WARN(kLogTarget, a.error);
    return a;
  };
  std::error_code ec;
  const std::filesystem::path requested(decoded);
  // A null byte would end the path early once it is passed as a C string, so the file opened would
  // not be the one that was checked.
  if (!scope || !requested.is_absolute() || decoded.find('\0') != std::string::npos)
    return refuse(403);
  // canonical() needs the whole path to exist and gives an empty path otherwise.
  // weakly_canonical() resolves the part that exists and keeps the rest, so a missing file can
  // still be placed against the scope below.
  const auto canonical = std::filesystem::canonical(requested, ec);
  const auto canonical_scope = std::filesystem::weakly_canonical(*scope, ec);
  if (canonical.empty() || !in_scope(canonical, canonical_scope)) {
    if (canonical.empty()) {
      AssetAnswer a;
      a.status = 404;
      a.error = "asset not found: " + decoded;
      // A missing file inside the scope is told apart only once the scope admits its folder.
      if (!in_scope(std::filesystem::weakly_canonical(requested, ec), canonical_scope))
        return refuse(403);
      return a;
    }
    return refuse(403);
  }
  auto not_found = [&] {
    AssetAnswer a;
    a.status = 404;
    a.error = "asset not found: " + decoded;
    return a;
  };
  if (!std::filesystem::is_regular_file(canonical, ec)) return not_found();
  // Opened without waiting (a FIFO swapped in would block) and checked again on the descriptor.
  File file{::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  struct stat st {};
  // Type and size come from the opened descriptor, so they describe the very file that is read
  // even if the name now leads elsewhere.
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return not_found();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  AssetAnswer answer;
  auto unreadable = [&] {
    AssetAnswer a;
    a.status = 500;
    a.error = "asset could not be read: " + decoded;
    return a;
  };
  // Only what is answered is read: the first bytes for the media type, then the range.
  auto head = read_at(file.fd, 0, std::min<std::uint64_t>(size, 12));
  if (!head) return unreadable();
  // The twelve bytes read reach just to the end of the "WAVE" mark, the furthest that media_type
  // looks.
  answer.media_type = media_type(canonical.string(), *head);
  std::uint64_t first = 0;
  std::uint64_t length = size;
  if (range) {
    const auto r = parse_range(*range, size);
    // Every header that parse_range declines ends here, malformed ones and lists of ranges
    // included; the answer then states the size without a range.
    if (!r) {
      answer.status = 416;
      answer.content_range = "bytes */" + std::to_string(size);
      answer.error = "range not satisfiable";
      return answer;
    }
    answer.status = 206;
    answer.content_range = "bytes " + std::to_string(r->first) + "-" + std::to_string(r->last) +
                           "/" + std::to_string(size);
    first = r->first;
    // Both ends are inclusive, hence the added one: 0 to 99 is 100 bytes.
    length = r->last - r->first + 1;
  }
  auto bytes = read_at(file.fd, first, length);
  if (!bytes) return unreadable();
  answer.bytes = std::move(*bytes);
  return answer;
}

}  // namespace app::assets
