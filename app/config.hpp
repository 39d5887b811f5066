// The application configuration: fixed values compiled into the program and handed to the
// desktop shell at start-up. The saved window state and always-on-top choice apply on top.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/assets.hpp"
#include "app/permissions.hpp"

namespace app::config {

struct Version {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "Kestrelink";
  int width = 1000;
  int height = 692;
  int min_width = 700;
  int min_height = 484;
  bool resizable = true;
  bool decorations = false;
  bool transparent = true;
  bool always_on_top = true;  // until the setup hook applies the saved choice
  bool dark_theme = true;
  bool visible = true;
};

// The update channel: where releases are announced and the key their packages are signed with,
// both set by the release build (KESTRELINK_UPDATE_ENDPOINT, KESTRELINK_UPDATE_PUBKEY).
struct UpdaterConfig {
  std::string_view endpoint;  // the release manifest's https address
  std::string_view pubkey;    // Base64 of the signing tool's public-key file
  std::string_view windows_install_mode = "passive";
};

struct AppConfig {
  std::string_view product_name = "Kestrelink";
  std::string_view version_text = "3.3.6";
  Version version;
  std::string_view identifier = "com.kestrelink.desktop";
  WindowConfig window;
  UpdaterConfig updater;
  assets::PolicyOptions policy;
  const permissions::PermissionTable* permissions = nullptr;
  std::span<const assets::EmbeddedAsset> assets;
  std::span<const std::string_view> script_digests;
};

// "3.3.6" -> {3, 3, 6}; none for anything that is not three plain numbers.
std::optional<Version> parse_version(std::string_view text);

// Builds the record (the version is parsed here; a failure is a panic).
AppConfig build_config();

// A development build (configured with KESTRELINK_DEVELOPMENT) admits the interface's
// development server; a release build never contacts it.
bool development_build();

}  // namespace app::config
