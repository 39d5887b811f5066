/*
 * Loads settings.json into a Settings object and saves it back. Loading reads the file with a size
 * limit, checks its encoding, parses it into a JSON document, adjusts old unit keys, decodes the
 * sections and migrates the result; a failure on the way is logged and ends in default settings,
 * so the caller always gets a usable object. Saving renders the whole text first and then replaces
 * the file atomically. Both directions share the size limit, so that a saved file can be read
 * back.
 */
#include "engine/settings/settings.hpp"

#include <fmt/format.h>

#include <system_error>

#include "codec/read.hpp"
#include "common/atomic_file.hpp"
#include "common/unicode.hpp"
#include "engine/settings/checks.hpp"
#include "engine/settings/data_folders.hpp"
#include "logging/logging.hpp"

namespace engine::settings {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "engine::settings";

// Keeps an unreadable settings.json beside itself, so that the next save cannot lose it.
// The tail of the warning: where the copy is, or why there is none.
std::string keep_unreadable_copy(const fs::path& path) {
  // With an error code passed in, is_regular_file returns false instead of throwing, so a path
  // that cannot be examined also ends with an empty tail and no copy.
  std::error_code ec;
  // A FIFO or device holds nothing to keep, and copying from it could wait for ever.
  if (!fs::is_regular_file(path, ec)) return "";
  fs::path copy = path;
  // += appends to the whole name, giving settings.json.bak; replacing the extension would drop the
  // .json.
  copy += ".bak";
  // Only one copy is kept: a later unreadable file overwrites the earlier .bak.
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return fmt::format(" (could not keep a copy: {})", ec.message());
  return fmt::format(" (the file was kept as {})", copy.string());
}

}  // namespace

const codec::Record<Settings>& codec_describe(const Settings*) {
  using T = Settings;
  // The sections are nested records, and this order is also the order in which they are saved.
  static const auto r = codec::Record<T>("Settings")
                            .field("schema_version", &T::schema_version, codec::defaulted)
                            .field("tsw6", &T::tsw6, codec::defaulted)
                            .field("companion_display", &T::companion_display, codec::defaulted)
                            .field("performance", &T::performance, codec::defaulted)
                            .field("logging", &T::logging, codec::defaulted)
                            .field("ui", &T::ui, codec::defaulted)
                            .field("input", &T::input, codec::defaulted)
                            .field("live_weather", &T::live_weather, codec::defaulted)
                            .field("audio", &T::audio, codec::defaulted)
                            .field("run8", &T::run8, codec::defaulted);
  return r;
}

codec::Status Settings::read(const codec::Value& v, codec::Ctx& ctx, Settings& out) {
  return codec_describe(&out).decode(v, ctx, out);
}

// Decodes only: unlike parse_settings_text it neither carries over the old unit key nor migrates,
// so the result keeps the schema version it was given.
common::Result<Settings, std::string> Settings::deserialize(const nlohmann::json& value) {
  return deserialize_section<Settings>(value);
}

void Settings::write(codec::Sink& out) const { codec_describe(this).encode(out, *this); }

std::string settings_to_json_text(const Settings& settings, codec::JsonLayout layout) {
  codec::JsonTextWriter w(layout);
  settings.write(w);
  return w.take();
}

// Spreads the old ui.telemetry_units value over the two newer keys. A newer key already present
// wins: with telemetry_units A and speed_units B, speed stays B and distance becomes A. The old
// key stays in the document, and a document or "ui" that is not an object is left for the decoder
// to judge.
void carry_over_units(nlohmann::json& document) {
  if (!document.is_object()) return;
  auto ui = document.find("ui");
  if (ui == document.end() || !ui->is_object()) return;
  auto units = ui->find("telemetry_units");
  if (units == ui->end()) return;
  const nlohmann::json value = *units;
  if (!ui->contains("speed_units")) (*ui)["speed_units"] = value;
  if (!ui->contains("distance_units")) (*ui)["distance_units"] = value;
}

Settings load_settings() {
  auto folder = config_dir();
  if (!folder) {
    LOG_WARN(kTarget, "Cannot determine settings path; using defaults");
    return Settings::defaults();
  }
  const fs::path path = *folder / kSettingsFileName;

  std::error_code ec;
  auto status = fs::status(path, ec);
  // Tested before `ec`, because a missing file can set the error code as well, and it must lead to
  // writing defaults and not to the error branch.
  if (status.type() == fs::file_type::not_found) {
    LOG_INFO(kTarget,
             fmt::format("settings.json not found; writing defaults to {}", path.string()));
    Settings defaults = Settings::defaults();
    // A failed write is only logged; the program still starts with the defaults in memory.
    if (auto w = write_settings_json(path, defaults); !w) {
      LOG_ERROR(kTarget, fmt::format("Could not write default settings: {}", w.error().text()));
    }
    return defaults;
  }
  if (ec) {
    // The file may well exist: writing defaults over it could lose it.
    LOG_ERROR(kTarget, fmt::format("Cannot read settings.json ({}); using defaults", ec.message()));
    return Settings::defaults();
  }

  auto text = common::read_file(path, kSettingsMaxBytes);
  std::string read_error;
  if (!text) {
    read_error = text.error().reason;
  } else if (!common::is_valid_utf8(*text)) {
    read_error = "stream did not contain valid UTF-8";
  }
  // A failed read and bad UTF-8 meet here, so both keep a copy before the defaults take over.
  if (!read_error.empty()) {
    LOG_ERROR(kTarget, fmt::format("Cannot read settings.json ({}); using defaults{}", read_error,
                                   keep_unreadable_copy(path)));
    return Settings::defaults();
  }

  auto parsed = parse_settings_text(*text);
  if (!parsed) {
    LOG_WARN(kTarget, fmt::format("settings.json parse error ({}); using defaults{}",
                                  parsed.error(), keep_unreadable_copy(path)));
    return Settings::defaults();
  }
  // Members reported as unread cost only a warning each; the rest of the file stays in force.
  for (const auto& member : parsed->unread) warn_unread(member);
  // Set after parsing and migration, so it overrides the file's value whatever schema version the
  // file had.
  parsed->settings.input.injection_mode = "post_message";
  return std::move(parsed->settings);
}

common::Result<ParsedSettings, std::string> parse_settings_text(std::string_view text) {
  auto parsed = codec::parse_json_text(text);
  if (!parsed) return common::unexpected(parsed.error().to_string());

  // Into the document model, where a repeated key keeps its later member.
  nlohmann::json document;
  {
    codec::Ctx ctx(codec::Options{codec::Road::JsonValue, {}});
    if (auto s = codec::decode_json(*parsed, ctx, document); !s)
      return common::unexpected(s.error().to_string());
  }
  // Has to run before the document is converted below, because Settings is decoded from that
  // converted value.
  carry_over_units(document);

  ParsedSettings out;
  const auto value = codec::from_json_value(document);
  if (!value) return common::unexpected(value.error().to_string());
  codec::Options lenient{codec::Road::JsonValue, {}};
  // The callback holds a reference to `out`, so `out` must outlive the context that carries it. It
  // also has to be set before the options are moved into that context.
  lenient.on_unread_member = [&out](codec::UnreadMember member) {
    out.unread.push_back(std::move(member));
  };
  codec::Ctx ctx(std::move(lenient));
  if (auto s = Settings::read(*value, ctx, out.settings); !s)
    return common::unexpected(s.error().to_string());
  // Runs only after a complete decode, since the steps choose their work by the schema_version
  // just read.
  out.settings.migrate();
  return out;
}

common::Result<void, core::Error> save_settings(const Settings& settings) {
  auto folder = config_dir();
  if (!folder) return common::unexpected(core::Error::dir_unavailable());
  return write_settings_json(*folder / kSettingsFileName, settings);
}

common::Result<void, core::Error> write_settings_json(const fs::path& path,
                                                      const Settings& settings) {
  std::error_code ec;
  // A bare file name has an empty parent, for which there is no folder to create. A folder that
  // already exists is not an error.
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return common::unexpected(core::Error::io(ec));
  }
  // The text is complete in memory before the file is touched, so a refusal for size leaves the
  // old settings.json as it was. A text of exactly kSettingsMaxBytes is still written.
  const std::string text = settings_to_json_text(settings, codec::JsonLayout::Indented);
  // What the reader would refuse is not written: the next start would drop every setting.
  if (text.size() > kSettingsMaxBytes) {
    return common::unexpected(core::Error::serialize(
        fmt::format("settings.json would be {} bytes, more than the {} that are read back",
                    text.size(), kSettingsMaxBytes)));
  }

  // Beside the file: "settings.json.tmp", renamed over it (through a link, to the link's file).
  if (auto w = common::write_file_atomic(path, text, ".tmp"); !w) {
    return common::unexpected(core::Error::io(w.error().code, w.error().reason));
  }
  return {};
}

}  // namespace engine::settings
