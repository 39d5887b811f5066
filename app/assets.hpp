// The page files embedded at build time and the two ways the web view reaches files: the
// application scheme serving the embedded page (with the content security policy on every HTML
// answer) and the asset scheme serving the user's custom sounds, limited to the sounds folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace companion {
class EmbeddedUiTree;
}

namespace app::assets {

struct EmbeddedAsset {
  std::string_view path;      // "/index.html", "/assets/index-x.js"
  const unsigned char* data;  // a Brotli stream
  std::size_t size;
  std::size_t plain_size;
};

// Generated at build time: the table sorted by path bytes, and the script digests as policy
// sources ("'sha256-...'") in the case-insensitive order of the script file names.
std::span<const EmbeddedAsset> embedded_assets();
std::span<const std::string_view> script_digests();

// The entry with exactly this path, found without any index built at start-up.
const EmbeddedAsset* find(std::string_view path, std::span<const EmbeddedAsset> table);
// The decompressed bytes; none when the stream is damaged.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

// The page files as the companion display server serves them: plain bytes by relative path
// ("assets/x.js"), decompressed at each request from `table`, which outlives the tree; an entry
// whose stream is damaged is not found.
std::shared_ptr<const companion::EmbeddedUiTree> companion_ui_tree(
    std::span<const EmbeddedAsset> table);

// The media type: from the content where it shows one (PNG, WAV, MP3), else from the extension.
std::string media_type(std::string_view path, std::string_view bytes);

struct PolicyOptions {
  // Development builds load the page from the local development server and may connect to it.
  bool development = false;
};
// The configured policy text (development entries of connect-src only when asked for).
std::string configured_policy(const PolicyOptions& options);
// The policy sent with an HTML answer: script-src holds 'self', then every script digest, then
// the page's own inline-script digests; the other directives keep their configured sources.
std::string page_policy(std::string_view configured, std::span<const std::string_view> digests,
                        std::span<const std::string_view> page_digests);

struct PageAnswer {
  std::string path;  // the entry that answered
  std::string bytes;
  std::string media_type;
  std::optional<std::string> policy;  // for HTML answers
};
// Resolves a request path of the application origin: the entry itself, the path with ".html",
// the path's "/index.html", and last "/index.html" (so a route of the page reloads the page).
// None only when even "/index.html" is missing.
std::optional<PageAnswer> serve_page(std::string_view request_path,
                                     std::span<const EmbeddedAsset> table,
                                     std::span<const std::string_view> digests,
                                     const PolicyOptions& options);

// ---- Asset scheme ---------------------------------------------------------------------------

struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;  // inclusive
};
// A "range" header of unit bytes against a file of `size` bytes: "bytes=a-b", "bytes=a-",
// "bytes=-n". None when it is not one satisfiable range.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size);

struct AssetAnswer {
  int status = 200;  // 200, 206, 403, 404, 416, 500
  std::string bytes;
  std::string media_type;
  std::optional<std::string> content_range;  // "bytes a-b/size"
  std::string error;                         // the refusal, for 4xx answers
};
// Serves a file of the asset scheme. The percent-decoded path is made canonical (every "..",
// "." and symbolic link resolved) before it is matched against the scope: the folder `scope`
// itself and every file below it. Only the answered bytes are read (a range, not the whole
// file); the file system is used, so the shell calls it off its main thread.
AssetAnswer serve_asset(std::string_view encoded_path, std::optional<std::string_view> range,
                        const std::optional<std::filesystem::path>& scope);

// Whether `path`, canonical, lies inside the canonical `scope` folder.
bool in_scope(const std::filesystem::path& path, const std::filesystem::path& scope);

}  // namespace app::assets
