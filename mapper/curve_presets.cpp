/*
 * Loads, merges, saves and deletes named curve presets. Loading reads the user's file first, then
 * parses the built-in JSON text with the same codec and drops built-in presets whose name the user
 * has taken. The store keeps both kinds in one list, told apart by the built_in flag, and writes
 * just the user's entries. Saving and deleting change the list first, then write the file, and put
 * the list back when the write fails. The store takes no lock itself.
 */
#include "mapper/curve_presets.hpp"

#include <cmath>
#include <system_error>

#include "codec/codec.hpp"
#include "common/atomic_file.hpp"
#include "common/set_aside.hpp"
#include "common/timestamp.hpp"
#include "common/unicode.hpp"
#include "logging/logging.hpp"

namespace mapper {
namespace {

constexpr const char* kPresetsTarget = "engine::curve_presets";

// Shows the forms a definition can take: the text "linear", an exponent k, two Bezier control
// points, and a list of samples. It must stay valid for the same codec that reads the user's file,
// or the store opens without built-in presets.
constexpr std::string_view kBuiltIn = R"({
  "schema_version": 1,
  "presets": [
    {
      "id": "11111111-1111-4111-8111-111111111111",
      "name": "Linear",
      "created_at": "2026-01-01T00:00:00Z",
      "def": "linear"
    },
    {
      "id": "22222222-2222-4222-8222-222222222222",
      "name": "Soft Start",
      "created_at": "2026-01-01T00:00:00Z",
      "def": {"k": 1.5}
    },
    {
      "id": "33333333-3333-4333-8333-333333333333",
      "name": "Fine Low End",
      "created_at": "2026-01-01T00:00:00Z",
      "def": {"k": 2.5}
    },
    {
      "id": "44444444-4444-4444-8444-444444444444",
      "name": "Quick Response",
      "created_at": "2026-01-01T00:00:00Z",
      "def": {"p1": [0.15, 0.35], "p2": [0.55, 1.0]}
    },
    {
      "id": "55555555-5555-4555-8555-555555555555",
      "name": "Detent Steps",
      "created_at": "2026-01-01T00:00:00Z",
      "def": {"samples": [0.0, 0.15, 0.32, 0.5, 0.68, 0.85, 1.0]}
    }
  ]
})";

// The variant index picks the numbers to test: 1 is the exponent, 2 the control points, 3 the
// samples. The text form holds no numbers and so passes.
bool finite_def(const profiles::CurveDef& def) {
  auto finite = [](float v) { return std::isfinite(v); };
  switch (def.index()) {
    case 1:
      return finite(std::get<1>(def).k);
    case 2: {
      const auto& b = std::get<2>(def);
      return finite(b.p1[0]) && finite(b.p1[1]) && finite(b.p2[0]) && finite(b.p2[1]);
    }
    case 3:
      for (float s : std::get<3>(def).samples) {
        if (!finite(s)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Takes the file by value so that names, times and definitions can be moved out of it.
std::vector<CurvePreset> to_presets(PresetsFile file, bool built_in) {
  std::vector<CurvePreset> out;
  out.reserve(file.presets.size());
  for (auto& e : file.presets) {
    out.push_back({e.id, std::move(e.name), std::move(e.created_at), std::move(e.def), built_in});
  }
  return out;
}

}  // namespace

const codec::Record<CurvePresetEntry>& codec_describe(const CurvePresetEntry*) {
  // Since the four fields are required, one entry that lacks a field makes the whole file fail to
  // parse, not just that entry.
  static const auto r = codec::Record<CurvePresetEntry>("CurvePresetEntry")
                            .field("id", &CurvePresetEntry::id, codec::required)
                            .field("name", &CurvePresetEntry::name, codec::required)
                            .field("created_at", &CurvePresetEntry::created_at, codec::required)
                            .field("def", &CurvePresetEntry::def, codec::required);
  return r;
}

const codec::Record<PresetsFile>& codec_describe(const PresetsFile*) {
  static const auto r = codec::Record<PresetsFile>("PresetsFile")
                            .field("schema_version", &PresetsFile::schema_version, codec::required)
                            .field("presets", &PresetsFile::presets, codec::required);
  return r;
}

std::string_view built_in_curve_presets_text() { return kBuiltIn; }

// The clock is kept by pointer, so it must outlive the store.
CurvePresetStore::CurvePresetStore(std::filesystem::path path, std::vector<CurvePreset> presets,
                                   const common::Clock& clock)
    : path_(std::move(path)), presets_(std::move(presets)), clock_(&clock) {}

std::vector<CurvePreset> CurvePresetStore::list() const { return presets_; }

common::Result<common::Uuid, MapperError> CurvePresetStore::save_preset(std::string name,
                                                                        profiles::CurveDef def) {
  // Written as null, such a number would make the whole file unreadable at the next start.
  if (!finite_def(def)) return common::unexpected(MapperError{MapperErrorKind::NonFiniteCurve, {}});
  const auto id = common::Uuid::new_v4();
  auto created_at = common::format_rfc3339_ms(clock_->now_ms(), {0, true});
  // A full copy, because the erase below can remove several presets at different positions and a
  // failed write has to bring them all back in order.
  auto before = presets_;
  // Must run before name is moved into the new entry. Built-in presets of the same name are left
  // in the list.
  std::erase_if(presets_, [&](const CurvePreset& p) { return !p.built_in && p.name == name; });
  presets_.push_back({id, std::move(name), std::move(created_at), std::move(def), false});
  if (auto written = write(); !written) {
    presets_ = std::move(before);
    return common::unexpected(written.error());
  }
  return id;
}

common::Result<void, MapperError> CurvePresetStore::write() const {
  std::error_code ec;
  // A directory that already exists is no error here. A bare file name has no parent path, and
  // creating an empty path would fail.
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) {
    return common::unexpected(
        MapperError{MapperErrorKind::Io,
                    "failed to create " + path_.parent_path().string() + ": " + ec.message()});
  }
  PresetsFile file;
  for (const auto& p : presets_) {
    // Built-in presets come from the program's own text at each load; written to the file, they
    // would return as user presets that can be deleted.
    if (!p.built_in) file.presets.push_back({p.id, p.name, p.created_at, p.def});
  }
  const auto text = codec::to_json_text(file, codec::JsonLayout::Indented);
  if (auto written = common::write_file_atomic(path_, text); !written) {
    return common::unexpected(MapperError{MapperErrorKind::Io, written.error().message});
  }
  return {};
}

namespace {

// A file that can never load goes aside, so that the next save does not write over the user's
// presets: the user keeps the bytes and the log says where they are.
void set_damaged_file_aside(const std::filesystem::path& path, const std::string& message,
                            const std::string& error) {
  // The warning carries the new path when the move worked, and both errors when it did not.
  auto aside = common::set_aside(path, common::AsideBy::Move);
  if (!aside) {
    LOG_WARN(kPresetsTarget, message,
             {{"path", path.string()}, {"error", error}, {"aside_error", aside.error().message}});
    return;
  }
  LOG_WARN(kPresetsTarget, message,
           {{"path", path.string()}, {"error", error}, {"kept_as", aside->path.string()}});
}

// The user's presets of the file: none when it is missing; a file whose content or kind can
// never load (no regular file, a loop of links, too large, not UTF-8, not a presets file) is
// set aside; one that merely could not be read stays.
std::vector<CurvePreset> read_user_presets(const std::filesystem::path& path) {
  constexpr const char* kDamaged = "curve presets file does not load; starting empty";
  auto text = common::read_file(path);
  if (!text) {
    const std::error_code code = text.error().code;
    // No file is the normal state before the first save, so it is not logged.
    if (code == std::errc::no_such_file_or_directory) return {};
    // These errors lie in what the path points to, so trying again would not help. Other errors,
    // such as denied access, may pass, and the file is left where it is.
    if (code == std::errc::invalid_argument || code == std::errc::file_too_large ||
        code == std::errc::too_many_symbolic_link_levels) {
      set_damaged_file_aside(path, kDamaged, text.error().message);
    } else {
      LOG_WARN(kPresetsTarget, "curve presets file could not be read; starting empty",
               {{"path", path.string()}, {"error", text.error().message}});
    }
    return {};
  }
  if (!common::is_valid_utf8(*text)) {
    set_damaged_file_aside(path, kDamaged, "stream did not contain valid UTF-8");
    return {};
  }
  auto file = codec::from_json_text<PresetsFile>(*text);
  if (!file) {
    set_damaged_file_aside(path, "failed to parse curve presets; starting empty",
                           file.error().to_string());
    return {};
  }
  return to_presets(std::move(*file), false);
}

}  // namespace

// The user's presets are read first because their names decide which built-in ones are shown. In
// the list the remaining built-in presets come first, then the user's in file order.
CurvePresetStore load_curve_presets(const std::filesystem::path& path, const common::Clock& clock) {
  std::vector<CurvePreset> user = read_user_presets(path);
  std::vector<CurvePreset> presets;
  // If the built-in text fails to parse, the store still opens with the user's presets and a
  // warning.
  if (auto file = codec::from_json_text<PresetsFile>(kBuiltIn)) {
    for (auto& p : to_presets(std::move(*file), true)) {
      const bool hidden = std::any_of(user.begin(), user.end(),
                                      [&](const CurvePreset& u) { return u.name == p.name; });
      if (!hidden) presets.push_back(std::move(p));
    }
  } else {
    LOG_WARN(kPresetsTarget, "failed to parse built-in curve presets",
             {{"error", file.error().to_string()}});
  }
  for (auto& u : user) presets.push_back(std::move(u));
  return CurvePresetStore(path, std::move(presets), clock);
}

common::Result<void, MapperError> delete_curve_preset_entry(CurvePresetStore& store,
                                                            const common::Uuid& id) {
  auto& presets = store.presets_;
  const auto it = std::find_if(presets.begin(), presets.end(),
                               [&](const CurvePreset& p) { return p.id == id; });
  if (it == presets.end())
    return common::unexpected(MapperError{MapperErrorKind::PresetNotFound, {}});
  // Refused before anything is changed, so the list and the file stay as they were.
  if (it->built_in) return common::unexpected(MapperError{MapperErrorKind::BuiltInPreset, {}});
  // Kept as an index because the erase invalidates the iterator. If the preset at position 3 is
  // removed and the write fails, it goes back to position 3.
  const auto index = static_cast<std::size_t>(it - presets.begin());
  auto removed = std::move(*it);
  presets.erase(it);
  if (auto written = store.write(); !written) {
    presets.insert(presets.begin() + static_cast<std::ptrdiff_t>(index), std::move(removed));
    return common::unexpected(written.error());
  }
  return {};
}

}  // namespace mapper
