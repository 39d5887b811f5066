/*
 * Checks how the app answers requests for its page, its sound files and its configuration. The
 * page tests run over a small table compressed on the spot, shared by several tests and never
 * changed, and two more tests look at the table the build embedded. The sound tests write a real
 * folder in a temporary directory and ask for files by percent-encoded absolute path, so the scope
 * rules and byte ranges meet a real file system. The remaining tests compare parsed ranges, the
 * build's configuration and the icon with fixed values.
 */
#include "app/assets.hpp"

#include <brotli/encode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app/config.hpp"
#include "app/icon.hpp"
#include "companion/ui_tree.hpp"
#include "testing/temp_dir.hpp"

namespace {

using app::assets::EmbeddedAsset;

// Owns the strings its entries point into, so the entries are good only as long as the Table
// lives. A copied Table would still have entries pointing at the strings of the first one.
struct Table {
  std::vector<std::string> paths, packed, plain;
  std::vector<EmbeddedAsset> entries;

  explicit Table(std::vector<std::pair<std::string, std::string>> files) {
    // Sorted by path, the same order the embedded table is checked for below.
    std::sort(files.begin(), files.end());
    for (auto& [path, bytes] : files) {
      // On the call, size is the room in the buffer; on return it is the number of bytes written,
      // and the resize below cuts the string to that.
      std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
      std::size_t size = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
      out.resize(size);
      paths.push_back(path);
      packed.push_back(out);
      plain.push_back(bytes);
    }
    // A loop of its own, run once the vectors have stopped growing: a later push_back could move
    // the strings and leave earlier entries with dangling pointers.
    for (std::size_t i = 0; i < paths.size(); ++i)
      entries.push_back({paths[i], reinterpret_cast<const unsigned char*>(packed[i].data()),
                         packed[i].size(), plain[i].size()});
  }
};

// Built once on first use and handed out by reference, so entries taken from it stay good for the
// whole run.
const Table& page() {
  static const Table t({{"/index.html", "<html>page</html>"},
                        {"/about.html", "<html>about</html>"},
                        {"/docs/index.html", "<html>docs</html>"},
                        {"/assets/app.js", "export {}"},
                        {"/assets/style.css", "body{}"},
                        {"/favicon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "data"}});
  return t;
}

TEST(PageRequests, ResolutionAndHistoryFallback) {
  struct Case {
    const char* request;
    const char* answered;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/favicon.png", "/favicon.png", "image/png"},
      {"/about", "/about.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/settings/sounds", "/index.html", "text/html"},
      {"/assets/missing-x1.js", "/index.html", "text/html"},
      {"/assets/%61pp.js", "/assets/app.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    auto a = app::assets::serve_page(c.request, page().entries, {}, {});
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->path, c.answered) << c.request;
    EXPECT_EQ(a->media_type, c.type) << c.request;
    // The policy goes with HTML answers alone; scripts, styles and images carry none.
    EXPECT_EQ(a->policy.has_value(), a->path.ends_with(".html"));
  }
  EXPECT_EQ(app::assets::serve_page("/about", page().entries, {}, {})->bytes, "<html>about</html>");
  // Without /index.html in the table the fallback has nothing to give, and the answer is empty.
  Table no_index(std::vector<std::pair<std::string, std::string>>{{"/a.js", "x"}});
  EXPECT_FALSE(app::assets::serve_page("/b", no_index.entries, {}, {}));
}

TEST(ContentSecurityPolicy, DigestsInOrderAndStylesAsWritten) {
  // The mixed case shows that the given order is kept: a plain byte sort would put 'C' before 'b'.
  // The quotes are part of each digest, as the policy needs them.
  const std::string_view digests[] = {"'sha256-A='", "'sha256-b='", "'sha256-C='"};
  auto a = app::assets::serve_page("/", page().entries, digests, {});
  ASSERT_TRUE(a && a->policy);
  EXPECT_EQ(*a->policy,
            "default-src 'self' asset: http://asset.localhost; script-src 'self' 'sha256-A=' "
            "'sha256-b=' 'sha256-C='; style-src 'self' 'unsafe-inline'; img-src 'self' asset: "
            "http://asset.localhost data:; media-src 'self' asset: http://asset.localhost; "
            "font-src 'self' asset: http://asset.localhost data:; connect-src 'self'; "
            "object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  EXPECT_EQ(a->policy->find("nonce"), std::string::npos);
  const auto dev = app::assets::configured_policy({.development = true});
  EXPECT_NE(dev.find("connect-src 'self' http://localhost:1420 ws://localhost:1420;"),
            std::string::npos);
  // Pins the length of the whole development policy, so a change to any of its directives has to
  // change this number too.
  EXPECT_EQ(dev.size(), 376u);
  // 'self' is added to a script-src that lacks it.
  EXPECT_EQ(app::assets::page_policy("script-src 'none'; img-src 'self'",
                                     std::span<const std::string_view>(digests).first(1), {}),
            "script-src 'none' 'self' 'sha256-A='; img-src 'self'");
}

// Computes the source expression a script-src uses for these bytes. A SHA-256 digest is 32 bytes,
// which makes 44 base64 characters; EVP_EncodeBlock also writes a closing NUL, which the 64-byte
// buffer has room for and the returned length leaves out.
std::string sha256_source(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string b64(64, '\0');
  b64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), d, static_cast<int>(n))));
  return "'sha256-" + b64 + "'";
}

// The table the build embedded: sorted by path, every entry decompresses, and one digest per
// script file in the case-insensitive order of the names, from the embedded bytes.
TEST(EmbeddedPage, BuiltTableMatchesItsDigests) {
  const auto table = app::assets::embedded_assets();
  ASSERT_TRUE(app::assets::find("/index.html", table));
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const auto& e : table) {
    auto bytes = app::assets::decompress(e);
    ASSERT_TRUE(bytes) << e.path;
    if (e.path.ends_with(".js")) {
      // The lower-case name serves only as the sort key; the digest is taken from the decompressed
      // bytes.
      std::string lower(e.path);
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      scripts.emplace_back(lower, sha256_source(*bytes));
    }
  }
  // Stable, so names that differ only in case keep their order from the table.
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto digests = app::assets::script_digests();
  ASSERT_EQ(digests.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) EXPECT_EQ(digests[i], scripts[i].second);
}

// The companion server's tree: the plain bytes by relative path, read from the table at each
// request; a damaged stream is not found, and the other files stay.
TEST(EmbeddedPage, TheCompanionTreeDecompressesWhatIsAskedFor) {
  // A copy of the entries, so the damaged one does not get into the table other tests share. The
  // copies still point at the strings page() owns, and the damaged bytes live until the test ends,
  // because the tree decompresses only when asked.
  std::vector<EmbeddedAsset> entries(page().entries.begin(), page().entries.end());
  const std::string damaged = "\xff\xff\xff\xff";
  entries.push_back(
      {"/broken.js", reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size(), 10});
  const auto tree = app::assets::companion_ui_tree(entries);
  // The tree's keys have no leading slash, unlike the paths in the table.
  const auto app_js = tree->find("assets/app.js");
  ASSERT_TRUE(app_js);
  EXPECT_EQ(*app_js, "export {}");
  ASSERT_TRUE(tree->find("index.html"));
  EXPECT_EQ(*tree->find("index.html"), "<html>page</html>");
  EXPECT_EQ(tree->find("broken.js"), nullptr);
  EXPECT_EQ(tree->find("missing.js"), nullptr);
}

// Every header is read against a file of 10 bytes, and both ends of a range are inclusive.
// "bytes=-4" means the last four, 10 - 4 = 6 up to 9; a suffix longer than the file starts at 0,
// and an end past the file is cut to 9. A start at or past the size, an end before the start, an
// empty suffix, another unit or several ranges give no range.
TEST(AssetRanges, Parsing) {
  struct Case {
    const char* header;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  } cases[] = {
      {"bytes=0-3", {{0, 3}}},     {"bytes=5-", {{5, 9}}},      {"bytes=-4", {{6, 9}}},
      {"bytes=-40", {{0, 9}}},     {"bytes=8-100", {{8, 9}}},   {"bytes=10-", std::nullopt},
      {"bytes=4-2", std::nullopt}, {"items=0-1", std::nullopt}, {"bytes=0-1,3-4", std::nullopt},
      {"bytes=-0", std::nullopt},  {"bytes=a-b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = app::assets::parse_range(c.header, 10);
    ASSERT_EQ(r.has_value(), c.range.has_value()) << c.header;
    if (r) {
      EXPECT_EQ(std::make_pair(r->first, r->last), *c.range) << c.header;
    }
  }
}

class AssetScope : public testing_support::TempDirTest {
 protected:
  void SetUp() override {
    sounds_ = dir_ / "Kestrelink/sounds";
    // The explicit length keeps the NUL bytes and ends the content after "data", which makes the
    // 16 bytes the ranges below count on.
    dir_.write("Kestrelink/sounds/deep/bell.wav", std::string("RIFF\x04\0\0\0WAVEdata0123", 16));
    dir_.write("Kestrelink/secret.txt", "secret");
    ::symlink((dir_ / "Kestrelink/secret.txt").c_str(), (sounds_ / "link.wav").c_str());
  }
  app::assets::AssetAnswer get(const std::string& encoded,
                               std::optional<std::string_view> range = {}) {
    return app::assets::serve_asset(encoded, range, sounds_);
  }
  // Encodes each byte outside letters, digits, ".", "-" and "_", the slashes included, so a whole
  // path becomes one segment: "/a" turns into "%2Fa". The unsigned char keeps std::isalnum defined
  // for bytes above 127.
  std::string encode(const std::filesystem::path& p) {
    std::string out;
    for (unsigned char c : p.string()) {
      if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
        out += static_cast<char>(c);
      else
        out += fmt::format("%{:02X}", c);
    }
    return out;
  }
  std::filesystem::path sounds_;
};

TEST_F(AssetScope, ServesFilesBelowTheSoundsFolderOnly) {
  auto ok = get(encode(sounds_ / "deep/bell.wav"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.media_type, "audio/x-wav");

  auto part = get(encode(sounds_ / "deep/bell.wav"), "bytes=4-7");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.content_range, std::optional<std::string>("bytes 4-7/16"));
  EXPECT_EQ(part.bytes, std::string("\x04\0\0\0", 4));
  EXPECT_EQ(get(encode(sounds_ / "deep/bell.wav"), "bytes=99-").status, 416);

  // Ways out of the folder: dot segments, plain or encoded, a symlink to a file outside, a sibling
  // whose name merely begins with "sounds", and a relative path. The sibling does not exist and
  // still gets 403, while a missing file inside the folder gets 404.
  for (const std::string& refused :
       {encode(sounds_ / "../secret.txt"), encode(sounds_ / "deep/../../secret.txt"),
        encode(sounds_ / "link.wav"), encode(dir_ / "Kestrelink/secret.txt"),
        encode(dir_ / "Kestrelink/sounds-other/x.wav"), std::string("relative%2Fx.wav"),
        encode(sounds_) + "%2F%2E%2E%2Fsecret.txt"}) {
    auto a = get(refused);
    EXPECT_EQ(a.status, 403) << refused;
    EXPECT_TRUE(a.error.starts_with("asset protocol not configured to allow the path: "))
        << refused;
  }
  EXPECT_EQ(get(encode(sounds_ / "missing.wav")).status, 404);
  EXPECT_EQ(app::assets::serve_asset(encode(sounds_ / "deep/bell.wav"), {}, std::nullopt).status,
            403);
}

// The bytes this process has read so far (what the kernel counts for it).
std::uint64_t bytes_read_by_this_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

TEST_F(AssetScope, AByteRangeIsReadWithoutTheRestOfTheFile) {
  const auto big = sounds_ / "long.mp3";
  dir_.write("Kestrelink/sounds/long.mp3", "ID3");
  std::filesystem::resize_file(big, 64u << 20);  // sparse: costs no disk
  const auto before = bytes_read_by_this_process();
  auto tail = get(encode(big), "bytes=-4");
  const auto read = bytes_read_by_this_process() - before;
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.media_type, "audio/mpeg");
  EXPECT_EQ(tail.content_range, std::optional<std::string>("bytes 67108860-67108863/67108864"));
  EXPECT_EQ(tail.bytes, std::string(4, '\0'));
  // The limit of 1 MiB leaves room for unrelated small reads, such as /proc/self/io itself, yet
  // lies far below the 64 MiB of the file.
  EXPECT_LT(read, 1u << 20) << "read " << read << " bytes for a range of 4";
}

TEST(Config, IdentityWindowAndVersion) {
  const auto c = app::config::build_config();
  EXPECT_EQ(c.identifier, "com.kestrelink.desktop");
  EXPECT_EQ(c.window.width, 1000);
  EXPECT_EQ(c.window.height, 692);
  EXPECT_EQ(c.window.min_width, 700);
  EXPECT_EQ(c.window.min_height, 484);
  EXPECT_FALSE(c.window.decorations);
  EXPECT_TRUE(c.window.always_on_top && c.window.transparent);
  // Together with the lower bound below, this holds the version strictly between 3.3.5 and 3.3.7,
  // so a version bump has to move these bounds.
  EXPECT_LT(c.version, *app::config::parse_version("3.3.7"));
  EXPECT_LT(c.version, *app::config::parse_version("3.4.0"));
  EXPECT_GT(c.version, *app::config::parse_version("3.3.5"));
  for (const char* bad : {"3.3", "3.3.6-beta", "03.3.6", "3..6", "a.b.c"})
    EXPECT_FALSE(app::config::parse_version(bad)) << bad;
  // 32 x 32 pixels of 4 bytes each make 4096.
  EXPECT_EQ(app::config::window_icon().size(), 4096u);
}

// The page's icon is a 32 x 32 RGBA image, as the window's is.
TEST(EmbeddedPage, CarriesItsIconAsA32By32RgbaPng) {
  const auto* icon = app::assets::find("/favicon.png", app::assets::embedded_assets());
  if (icon == nullptr) GTEST_SKIP() << "the page was built without the interface";
  const auto png = app::assets::decompress(*icon).value();
  // The checks read up to offset 25: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
  // then width at 16, height at 20, bit depth at 24 and colour type at 25.
  ASSERT_GE(png.size(), 26u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Reads a big-endian number. Each char goes through uint8_t first, or a byte above 127 could be
  // sign-extended and spoil the higher bits.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) |
           (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
  EXPECT_EQ(png[24], 8);  // bits per sample
  EXPECT_EQ(png[25], 6);  // RGBA
}

}  // namespace
