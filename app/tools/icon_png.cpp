// Build-time writer of the desktop's icons: the window icon's picture drawn at a whole multiple
// of its side, as a PNG file. The image data goes in stored (uncompressed) deflate blocks: the
// files are small and need no compression library.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/icon.hpp"

namespace {

// Passing an earlier result as `crc` continues the same run, since the inversion on the way in
// undoes the one on the way out; the default 0 starts a new one.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>& out, std::string_view type,
           const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written: a PNG chunk's checksum covers the type and the data but not
  // the length.
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored blocks.
std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> z{0x78, 0x01};
  std::size_t at = 0;
  // The test stands at the end so that empty input still gets one final block of length 0, without
  // which the stream would have no end.
  do {
    // A stored block's length field has 16 bits. Of 70000 bytes the first block takes 65535 and
    // the last 4465 (0x1171), whose length and complement go out low byte first as 71 11 8E EE.
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
             raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  // Adler-32 runs over the raw bytes, not the block headers, and goes out high byte first, unlike
  // the block lengths.
  std::uint32_t a = 1, b = 0;
  for (const auto byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);
  return z;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned scale = 0;
  const std::string_view factor = argc == 3 ? argv[2] : "";
  if (argc != 3 ||
      std::from_chars(factor.data(), factor.data() + factor.size(), scale).ec != std::errc() ||
      scale == 0 || scale > 16) {
    std::fprintf(stderr, "usage: kestrelink_icon_png OUT.png SCALE (1 to 16)\n");
    return 2;
  }
  const auto icon = app::config::track_icon(scale);
  const std::size_t side = app::config::kIconSide * scale;
  std::vector<std::uint8_t> raw;
  // One filter byte precedes each row of four-byte pixels: a side of 2 would need 2 * (2 * 4 + 1)
  // = 18 bytes.
  raw.reserve(side * (side * 4 + 1));
  for (std::size_t y = 0; y < side; ++y) {
    raw.push_back(0);  // no filter
    const auto row = icon.begin() + static_cast<std::ptrdiff_t>(y * side * 4);
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(side * 4));
  }
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, static_cast<std::uint32_t>(side));
  put32(header, static_cast<std::uint32_t>(side));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", zlib_stored(raw));
  chunk(png, "IEND", {});
  // Binary mode keeps newline bytes in the signature and the pixels unchanged on Windows. A failed
  // open leaves the stream failed, so the check after the write covers it too.
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) {
    std::fprintf(stderr, "kestrelink_icon_png: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
