// Opening the library folder: stock profiles, the index, and its reconciliation with the files.
#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/set_aside.hpp"
#include "common/unicode.hpp"
#include "logging/logging.hpp"
#include "profiles/library.hpp"
#include "profiles/library_entries.hpp"
#include "profiles/library_watcher.hpp"
#include "profiles/profile_validation.hpp"
#include "profiles/profile_yaml.hpp"
#include "profiles/stock_documents.hpp"
#include "profiles/stock_profiles.hpp"

namespace profiles::library {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "profiles::library";
constexpr const char* kStockAuthor = "Kestrelink";

// Whether the file system reports metadata for the path (in practice: whether it exists).
bool inspectable(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

common::Result<void, ProfileError> make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return common::unexpected(ProfileError::io(folder, ec));
  if (!fs::is_directory(folder, ec)) {
    return common::unexpected(
        ProfileError::io(folder, std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

// The file of an obsolete built-in profile goes when it is exactly what the program once wrote.
common::Result<void, ProfileError> remove_legacy_profile(const fs::path& user) {
  const fs::path file = user / "standard.yaml";
  if (!inspectable(file)) return {};
  auto doc = check_profile_controls(file);
  if (!doc) return {};
  if (doc->name != "Standard" || doc->author != kStockAuthor || doc->version != "1.0.0" ||
      !doc->bindings.empty() || doc->mapping_blueprint.has_value()) {
    return {};
  }
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return common::unexpected(ProfileError::io(file, ec));
  return {};
}

common::Result<void, ProfileError> write_stock_profile(const StockProfileRow& row,
                                                       const fs::path& file) {
  auto doc = build_stock_profile(row);
  if (!doc) return common::unexpected(std::move(doc).error());
  return write_profile_yaml(file, *doc);
}

// What check_profile_controls made of the files of `user/` that were read and left as they
// are, by file name, so that the reconciliation after the stock check reads each file once.
using CheckedFiles =
    std::unordered_map<fs::path::string_type, common::Result<Profile, ProfileError>>;

// Writes missing stock files and brings those still maintained by the program up to date.
// Files the user has taken over (another author) or that do not load are left alone.
common::Result<void, ProfileError> install_stock_profiles(const fs::path& user,
                                                          CheckedFiles& checked) {
  for (const StockProfileRow& row : stock_profile_rows()) {
    const fs::path file = user / std::string(row.file);
    if (!inspectable(file)) {
      if (auto w = write_stock_profile(row, file); !w) return w;
      continue;
    }
    auto doc = check_profile_controls(file);
    if (!doc || doc->author != kStockAuthor) {
      checked.insert_or_assign(file.filename().native(), std::move(doc));
      continue;
    }
    if (doc->controls.empty()) {
      if (auto w = write_stock_profile(row, file); !w) return w;
      LOG_INFO(kTarget, "reset stock profile to current schema with controls",
               {{"file", file.string()}});
      continue;
    }
    if (apply_stock_controls(*doc, row.game)) {
      if (auto w = write_profile_yaml(file, *doc); !w) return w;
      LOG_INFO(kTarget, "updated stock profile controls", {{"file", file.string()}});
      continue;
    }
    checked.insert_or_assign(file.filename().native(), std::move(doc));
  }
  return {};
}

// Whether a failed read of the index says its content is no index (no regular file, too large,
// not UTF-8), rather than that the file could not be reached.
bool damaged_content(const ProfileError& error) {
  const std::error_code code = error.io_source().code;
  return code.value() == 0 || code == std::errc::invalid_argument ||
         code == std::errc::file_too_large;
}

// The index of library.json, a new one when there is none, or a new one when what stands there
// is damaged: that is set aside first, so the profiles stay while the file is kept for the user.
// Fails when the file cannot be read or set aside.
common::Result<LibraryIndex, ProfileError> read_index(const fs::path& file) {
  if (!inspectable(file)) return new_library_index();
  auto text = read_text_file(file, kLibraryIndexMaxBytes);
  if (!text && !damaged_content(text.error())) return common::unexpected(std::move(text).error());
  auto index = text ? parse_library_index(*text)
                    : common::Result<LibraryIndex, ProfileError>(common::unexpected(text.error()));
  if (index) return index;
  auto aside = common::set_aside(file, common::AsideBy::Move);
  if (!aside) {
    LOG_WARN(kTarget, "library.json is damaged and could not be set aside",
             {{"file", file.string()},
              {"error", index.error().to_string()},
              {"aside_error", aside.error().message}});
    return index;
  }
  LOG_WARN(kTarget,
           "library.json is damaged; kept it as " + aside->path.string() +
               " and rebuilt the index from the profile files",
           {{"file", file.string()},
            {"copy", aside->path.string()},
            {"error", index.error().to_string()}});
  return new_library_index();
}

common::UtcTime to_utc(fs::file_time_type t) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(t));
}

// A deletion moves the profile's file to "<file>.deleting" before the index drops its entry.
// If the program stopped in between, the index decides: a file it still names goes back, one it
// no longer names was deleted.
void finish_interrupted_deletions(const LibraryIndex& index, const fs::path& root) {
  const fs::path user = root / "user";
  std::vector<fs::path> aside;
  std::error_code ec;
  for (fs::directory_iterator it(user, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".deleting") aside.push_back(it->path());
  }
  for (const fs::path& file : aside) {
    const fs::path original = fs::path(file).replace_extension();
    const fs::path relative = fs::path("user") / original.filename();
    const bool named = std::any_of(index.profiles.begin(), index.profiles.end(),
                                   [&](const ProfileEntry& e) { return e.file_path == relative; });
    std::error_code fec;
    if (named && !fs::exists(fs::symlink_status(original, fec))) {
      fs::rename(file, original, fec);
      LOG_INFO(kTarget, "restored the file of a profile whose deletion did not finish",
               {{"file", original.string()}});
    } else {
      fs::remove(file, fec);
    }
    if (fec) {
      LOG_WARN(kTarget, "could not finish an interrupted profile deletion",
               {{"file", file.string()}, {"error", fec.message()}});
    }
  }
}

// The file's check: the one made before, else made now.
common::Result<Profile, ProfileError> take_or_check(CheckedFiles& checked, const fs::path& file) {
  if (auto it = checked.find(file.filename().native()); it != checked.end()) {
    auto doc = std::move(it->second);
    checked.erase(it);
    return doc;
  }
  return check_profile_controls(file);
}

// Brings the index in line with the profile files in `user/`: entries are updated from their
// file, new files are appended, entries whose file is gone or does not load are dropped.
void reconcile_with_files(LibraryIndex& index, const fs::path& root, CheckedFiles checked) {
  for (const ProfileEntry& e : index.profiles) {
    if (detail::escapes_library(e.file_path)) {
      LOG_WARN(kTarget, "profile entry names a file outside the library folder; ignoring it",
               {{"file", e.file_path.string()}, {"id", e.id.to_string()}});
    }
  }

  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(root / "user", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name.extension() != ".yaml" || name.string().find(".bak") != std::string::npos) continue;
    // library.json could not name it, and one such entry would fail the whole save.
    if (!common::is_valid_utf8(name.native())) {
      LOG_WARN(kTarget, "skipping profile file whose name is not UTF-8",
               {{"file", common::from_utf8_lossy(it->path().native())}});
      continue;
    }
    const fs::path relative = fs::path("user") / name;
    auto doc = take_or_check(checked, it->path());
    if (!doc) {
      LOG_WARN(kTarget, "skipping profile file that does not load",
               {{"file", it->path().string()}, {"error", doc.error().to_string()}});
      continue;
    }
    std::error_code tec;
    const auto written = fs::last_write_time(it->path(), tec);
    if (tec) continue;
    const common::UtcTime when = to_utc(written);
    const StockProfileRow* row = stock_controls_for(relative.generic_string());

    ProfileEntry candidate =
        detail::entry_for(*doc, row != nullptr ? row->uuid() : common::Uuid::new_v4(), relative,
                          when, ProfileEntrySource::User);
    if (row != nullptr) {
      const std::string reference = "stock:" + std::string(row->key);
      candidate.based_on = reference;
      candidate.tags = {"stock", reference};
    }
    found.push_back(relative);

    auto existing = std::find_if(index.profiles.begin(), index.profiles.end(),
                                 [&](const ProfileEntry& e) { return e.file_path == relative; });
    if (existing == index.profiles.end()) {
      index.profiles.push_back(std::move(candidate));
      continue;
    }
    existing->name = std::move(candidate.name);
    existing->group = std::move(candidate.group);
    existing->description = std::move(candidate.description);
    existing->author = std::move(candidate.author);
    existing->version = std::move(candidate.version);
    existing->modified_at = candidate.modified_at;
    if (candidate.based_on) existing->based_on = std::move(candidate.based_on);
    if (!candidate.tags.empty()) existing->tags = std::move(candidate.tags);
  }

  std::erase_if(index.profiles, [&](const ProfileEntry& e) {
    return std::find(found.begin(), found.end(), e.file_path) == found.end();
  });
}

int source_rank(ProfileEntrySource s) { return s == ProfileEntrySource::Imported ? 1 : 0; }

// Gives every entry an id of its own; of two entries with one id, an imported one keeps it over
// a user one, and otherwise the earlier one keeps it.
void make_ids_unique(LibraryIndex& index) {
  std::unordered_map<common::Uuid, std::size_t> holder;
  auto fresh = [&] {
    for (;;) {
      const common::Uuid id = common::Uuid::new_v4();
      const bool taken =
          holder.contains(id) || std::any_of(index.profiles.begin(), index.profiles.end(),
                                             [&](const ProfileEntry& e) { return e.id == id; });
      if (!taken) return id;
    }
  };
  auto& entries = index.profiles;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const common::Uuid id = entries[i].id;
    auto it = holder.find(id);
    if (it == holder.end()) {
      holder.emplace(id, i);
      continue;
    }
    const std::size_t held_by = it->second;
    const common::Uuid replacement = fresh();
    if (source_rank(entries[i].source) > source_rank(entries[held_by].source)) {
      entries[held_by].id = replacement;
      holder[replacement] = held_by;
      holder[id] = i;
    } else {
      entries[i].id = replacement;
      holder[replacement] = i;
    }
  }
}

// Clears the ids and overrides that name no entry.
void clear_dangling_references(LibraryIndex& index) {
  auto known = [&](const common::Uuid& id) {
    return std::any_of(index.profiles.begin(), index.profiles.end(),
                       [&](const ProfileEntry& e) { return e.id == id; });
  };
  for (auto* id :
       {&index.default_profile_id, &index.active_profile_id, &index.active_hardware_layout_id}) {
    if (*id && !known(**id)) id->reset();
  }
  std::erase_if(index.object_class_overrides, [&](const auto& kv) { return !known(kv.second); });
}

}  // namespace

common::Result<std::shared_ptr<ProfileLibrary>, ProfileError> open_library(
    const std::filesystem::path& root) {
  const fs::path user = root / "user";
  if (auto made = make_folder(root); !made) return common::unexpected(std::move(made).error());
  if (auto made = make_folder(user); !made) return common::unexpected(std::move(made).error());

  auto [events, first_receiver] = runtime::broadcast::channel<LibraryEvent>(kLibraryEventCapacity);
  { auto dropped = std::move(first_receiver); }

  if (auto r = remove_legacy_profile(user); !r) return common::unexpected(std::move(r).error());
  CheckedFiles checked;
  if (auto r = install_stock_profiles(user, checked); !r) {
    return common::unexpected(std::move(r).error());
  }

  const fs::path index_file = root / "library.json";
  auto index = read_index(index_file);
  if (!index) return common::unexpected(std::move(index).error());
  finish_interrupted_deletions(*index, root);
  reconcile_with_files(*index, root, std::move(checked));
  make_ids_unique(*index);
  clear_dangling_references(*index);
  if (auto saved = save_library_index(index_file, *index); !saved) {
    return common::unexpected(std::move(saved).error());
  }

  std::shared_ptr<ProfileLibrary> library(
      new ProfileLibrary(root, std::move(*index), std::move(events)));
  // Started last, after the save above, so that save is never reported.
  library->watcher_ =
      LibraryWatcher::start(index_file, library->write_generation_, library->watcher_stop_);
  return library;
}

}  // namespace profiles::library
