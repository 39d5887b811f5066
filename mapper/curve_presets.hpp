// Named response curves for reuse: five built-in presets and the user's own, kept in one JSON
// file ("presets.json" in the curves folder). The owner keeps the store behind a reader-writer
// lock: listing shared, saving and deleting exclusive (they write the file while holding it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "mapper/mapper_error.hpp"
#include "profiles/curve.hpp"

namespace mapper {

// One preset as stored.
struct CurvePresetEntry {
  common::Uuid id;
  std::string name;
  std::string created_at;  // RFC 3339 as written; never parsed
  profiles::CurveDef def;
  friend bool operator==(const CurvePresetEntry&, const CurvePresetEntry&) = default;
};

// One preset in memory.
struct CurvePreset {
  common::Uuid id;
  std::string name;
  std::string created_at;
  profiles::CurveDef def;
  bool built_in = false;
  friend bool operator==(const CurvePreset&, const CurvePreset&) = default;
};

struct PresetsFile {
  std::uint32_t schema_version = 1;  // written as 1, never compared on reading
  std::vector<CurvePresetEntry> presets;
  friend bool operator==(const PresetsFile&, const PresetsFile&) = default;
};

const codec::Record<CurvePresetEntry>& codec_describe(const CurvePresetEntry*);
const codec::Record<PresetsFile>& codec_describe(const PresetsFile*);

// The JSON text of the built-in presets, in the file's own format.
std::string_view built_in_curve_presets_text();

class CurvePresetStore {
 public:
  CurvePresetStore(std::filesystem::path path, std::vector<CurvePreset> presets,
                   const common::Clock& clock);

  const std::filesystem::path& path() const { return path_; }

  // Copies of all presets in list order.
  std::vector<CurvePreset> list() const;

  // Adds a user preset, replacing user presets of the same name, and writes the file. A
  // definition with a number that is not finite is refused (it could not be read back); a
  // failed write is reported and leaves the list as it was.
  common::Result<common::Uuid, MapperError> save_preset(std::string name, profiles::CurveDef def);

  // Writes the user presets to the file through a sibling temporary file and a rename.
  common::Result<void, MapperError> write() const;

 private:
  friend common::Result<void, MapperError> delete_curve_preset_entry(CurvePresetStore&,
                                                                     const common::Uuid&);

  std::filesystem::path path_;
  std::vector<CurvePreset> presets_;
  const common::Clock* clock_;
};

// Opens the store: the user's file (missing: none; unreadable: warned and none; damaged, that
// is no regular file, too large, not UTF-8 or not a valid presets file: set aside as
// "presets.json.bak", warned and none) merged with the built-in presets, a built-in one hidden
// by a user preset of exactly the same name. Never fails.
CurvePresetStore load_curve_presets(const std::filesystem::path& path,
                                    const common::Clock& clock = common::SystemClock::instance());

// Removes the first preset with this id: "preset not found", "cannot delete a built-in preset",
// or a failed write (the preset then stays).
common::Result<void, MapperError> delete_curve_preset_entry(CurvePresetStore& store,
                                                            const common::Uuid& id);

}  // namespace mapper
