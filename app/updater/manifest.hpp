// The release manifest that the update source answers, and the version order that decides
// whether it offers an update.
#pragma once

#include <compare>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace app::updater {

// A semantic version: major.minor.patch, then "-" and the pre-release part and "+" and the
// build part, each optional. A leading "v" is taken.
struct SemVer {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::string pre;
  std::string build;
};
std::optional<SemVer> parse_semver(std::string_view text);
// Major, minor and patch, then the pre-release part (none ranks above any; dot-separated
// identifiers, numbers by value below words by bytes), then the build part by bytes.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  // The platform key the package was found under; empty for a manifest without "platforms".
  std::string platform;
  nlohmann::json raw;
};

// The platform keys this build looks for, in order.
std::span<const std::string_view> platform_keys();

// Reads a manifest; the failure is the text shown to the user.
common::Result<Release, std::string> read_manifest(std::string_view body,
                                                   std::span<const std::string_view> keys);

// An RFC 3339 date and time ("2026-12-16T07:30:00Z", "...T07:30:00.5+01:00").
bool is_rfc3339(std::string_view text);

}  // namespace app::updater
