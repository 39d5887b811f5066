#include "game_sessions/seeding.hpp"

#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/set_aside.hpp"
#include "game_sessions/blueprint.hpp"
#include "game_sessions/files.hpp"
#include "game_sessions/validation.hpp"
#include "logging/logging.hpp"

namespace game_sessions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeedingTarget = "game_sessions";

// The existing profile merged with the fresh one, or the reason it cannot be kept.
struct Kept {
  GameProfile profile;
  bool changed = false;
};

common::Result<Kept, std::string> keepable(const fs::path& path, const GameProfile& fresh) {
  auto read = read_profile_file(path);
  if (!read) return common::unexpected(read.error().to_string());
  Kept kept{std::move(*read), false};
  GameProfile& existing = kept.profile;
  if (existing.id != fresh.id) return common::unexpected(std::string("another profile id"));
  if (existing.session_id != fresh.session_id) {
    return common::unexpected(std::string("another session id"));
  }
  if (existing.stock_id != fresh.stock_id)
    return common::unexpected(std::string("another stock id"));
  if (auto valid = validate_profile(existing); !valid) {
    return common::unexpected(valid.error().to_string());
  }

  std::unordered_map<std::string_view, const GameProfileControl*> stock;
  for (const auto& control : fresh.controls) stock.emplace(control.id, &control);
  std::unordered_set<std::string> seen;
  for (auto& control : existing.controls) {
    seen.insert(control.id);
    auto it = stock.find(control.id);
    if (it != stock.end() && !validate_profile_control(control)) {
      control = *it->second;
      kept.changed = true;
    }
  }
  for (const auto& control : fresh.controls) {
    if (seen.contains(control.id)) continue;
    existing.controls.push_back(control);
    kept.changed = true;
  }
  return kept;
}

bool current_stock_blueprint(const std::optional<nlohmann::json>& blueprint,
                             std::string_view stock_id) {
  if (!blueprint || !blueprint->is_object()) return false;
  auto id = blueprint->find("stockId");
  auto version = blueprint->find("stockVersion");
  return id != blueprint->end() && id->is_string() && *id == stock_id &&
         version != blueprint->end() && version->is_string() && *version == kStockBlueprintVersion;
}

// What seeding does with one stock profile file.
struct Refreshed {
  std::optional<GameProfile> write;      // the profile to write over the file
  std::optional<GameProfile> unchanged;  // the file's own record, left as it is
};

// The profile to write at `path`, or the file's record when it already holds it. `fresh` is the
// stock profile without its blueprint, which is made only when it is written.
common::Result<Refreshed, Error> refreshed(const fs::path& path, const StockProfileRecord& row,
                                           GameProfile fresh) {
  auto kept = keepable(path, fresh);
  if (!kept) {
    if (auto added = add_stock_blueprint(row, fresh); !added) {
      return common::unexpected(std::move(added).error());
    }
    // The file holds something else than this stock profile; a copy keeps it for the user.
    auto aside = keep_aside(path);
    if (!aside) {
      LOG_WARN(kSeedingTarget, "stock profile file cannot be replaced; leaving it as it is",
               {{"path", path.string()},
                {"reason", kept.error()},
                {"error", aside.error().to_string()}});
      return Refreshed{};
    }
    LOG_WARN(kSeedingTarget,
             "stock profile file replaced by the stock profile; the old file is kept",
             {{"path", path.string()}, {"reason", kept.error()}, {"kept_as", aside->string()}});
    return Refreshed{std::move(fresh), std::nullopt};
  }
  GameProfile& existing = kept->profile;
  if (current_stock_blueprint(existing.mapping_blueprint, *fresh.stock_id)) {
    // The blueprint holds the user's sections and controls: the sync only brings the endpoints
    // and keys of its entries in step with the profile's controls. Controls that it does not
    // list stay out of it, so that an unchanged file is not rewritten at every start.
    const nlohmann::json before = *existing.mapping_blueprint;
    auto synced = sync_blueprint_with_controls(*existing.mapping_blueprint, existing.controls);
    if (synced) {
      if (*existing.mapping_blueprint == before && !kept->changed) {
        return Refreshed{std::nullopt, std::move(existing)};
      }
      existing.modified_at = common::now_utc();
      return Refreshed{std::move(existing), std::nullopt};
    }
    existing.mapping_blueprint = before;
    LOG_WARN(kSeedingTarget, "stock profile blueprint cannot be brought in step with its controls",
             {{"path", path.string()}, {"error", synced.error().to_string()}});
  }
  if (auto added = add_stock_blueprint(row, fresh); !added) {
    return common::unexpected(std::move(added).error());
  }
  if (existing.mapping_blueprint) {
    // The stock blueprint takes the place of one of another version, another profile's or a
    // broken one; the file with the old one is kept for the user.
    auto aside = keep_aside(path);
    if (!aside) {
      LOG_WARN(kSeedingTarget, "stock profile file cannot be kept aside; leaving it as it is",
               {{"path", path.string()}, {"error", aside.error().to_string()}});
      return Refreshed{};
    }
    LOG_INFO(kSeedingTarget,
             "stock profile blueprint replaced by the stock one; the old file is kept",
             {{"path", path.string()}, {"kept_as", aside->string()}});
  }
  existing.mapping_blueprint = std::move(fresh.mapping_blueprint);
  auto synced = sync_blueprint_with_controls(*existing.mapping_blueprint, existing.controls);
  if (!synced) return common::unexpected(std::move(synced).error());
  existing.modified_at = common::now_utc();
  return Refreshed{std::move(existing), std::nullopt};
}

// Copied aside when it is a regular file, else moved: no file could replace a folder.
common::Result<fs::path, Error> set_session_file_aside(const fs::path& file) {
  auto kept = keep_aside(file);
  if (kept) return kept;
  auto moved = common::set_aside(file, common::AsideBy::Move);
  if (!moved) return common::unexpected(Error::io(file, moved.error().message));
  return std::move(moved->path);
}

// Writes or refreshes one stock session: its session file when missing or damaged (a damaged
// one is kept aside first), and its stock profiles. The records read and left as they are go
// into `read`. A session file that reads but carries another stock id is the user's: neither
// repaired nor seeded.
common::Result<void, Error> open_stock_session(const fs::path& root, const StockSessionRecord& row,
                                               detail::ReadFiles& read) {
  const fs::path folder = root / row.folder;
  const fs::path file = folder / "session.yaml";
  std::error_code status_error;
  if (fs::exists(file, status_error)) {
    auto stored = read_session_file(file);
    std::optional<Error> damage;
    if (!stored) {
      damage = stored.error();
    } else if (stored->stock_id != row.stock_id) {
      return {};
    } else if (auto valid = validate_session(*stored); !valid) {
      damage = valid.error();
    } else {
      auto seeded = seed_stock_profiles(root, row, stored->id, &read);
      read.sessions.emplace(file.native(), std::move(*stored));
      return seeded;
    }
    auto aside = set_session_file_aside(file);
    if (!aside) {
      LOG_WARN(kSeedingTarget,
               "stock session file does not load and cannot be kept aside; leaving it",
               {{"path", file.string()},
                {"reason", damage->to_string()},
                {"error", aside.error().to_string()}});
      return {};
    }
    LOG_WARN(
        kSeedingTarget,
        "stock session file does not load; writing the stock session, the old file "
        "is kept",
        {{"path", file.string()}, {"reason", damage->to_string()}, {"kept_as", aside->string()}});
  }
  std::error_code ec;
  fs::create_directories(folder / "profiles", ec);
  if (ec) return common::unexpected(Error::io(folder / "profiles", ec.message()));
  auto session = stock_session_from_record(row);
  if (!session) return common::unexpected(std::move(session).error());
  if (auto written = write_session_yaml(file, *session); !written) return written;
  return seed_stock_profiles(root, row, session->id, &read);
}

}  // namespace

common::Result<fs::path, Error> keep_aside(const fs::path& file) {
  auto kept = common::set_aside(file, common::AsideBy::Copy);
  if (!kept) return common::unexpected(Error::io(file, kept.error().message));
  return std::move(kept->path);
}

common::Result<void, Error> seed_stock_profiles(const fs::path& root,
                                                const StockSessionRecord& record,
                                                const common::Uuid& session_id,
                                                detail::ReadFiles* read) {
  const fs::path folder = root / record.folder / "profiles";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return common::unexpected(Error::io(folder, ec.message()));
  for (const auto& row : record.profiles) {
    const fs::path path = folder / row.file_name;
    auto fresh = build_stock_profile_without_blueprint(row, session_id, common::now_utc());
    if (!fresh) return common::unexpected(std::move(fresh).error());
    std::error_code status_error;
    if (fs::status(path, status_error).type() == fs::file_type::not_found || status_error) {
      if (auto added = add_stock_blueprint(row, *fresh); !added) {
        return common::unexpected(std::move(added).error());
      }
      if (auto written = write_profile_yaml(path, *fresh); !written) return written;
      continue;
    }
    auto profile = refreshed(path, row, std::move(*fresh));
    if (!profile) return common::unexpected(std::move(profile).error());
    if (profile->unchanged && read)
      read->profiles.emplace(path.native(), std::move(*profile->unchanged));
    if (!profile->write) continue;
    if (auto written = write_profile_yaml(path, *profile->write); !written) return written;
  }
  return {};
}

common::Result<void, Error> reset_stock_session(GameSessionStore& store,
                                                const common::Uuid& session_id) {
  auto lock = store.lock_writes();
  auto summary = get_session(store, session_id);
  if (!summary) return common::unexpected(Error::session_not_found(session_id));
  const GameSession& stored = summary->session;
  if (!stored.stock_id) return common::unexpected(Error::stock_item_required());
  const StockSessionRecord* row = find_stock_session(*stored.stock_id);
  if (!row) {
    return common::unexpected(
        Error::invalid_data("unknown stock session '" + *stored.stock_id + "'"));
  }
  auto fresh = stock_session_from_record(*row);
  if (!fresh) return common::unexpected(std::move(fresh).error());
  fresh->created_at = stored.created_at;
  fresh->preferred_profile_id = stored.preferred_profile_id;
  if (auto written = write_session_yaml(store.root() / summary->file_path, *fresh); !written) {
    return written;
  }
  if (auto seeded = seed_stock_profiles(store.root(), *row, fresh->id); !seeded) return seeded;
  return load_library(store);
}

common::Result<void, Error> reset_stock_profile(GameSessionStore& store,
                                                const common::Uuid& session_id,
                                                const common::Uuid& profile_id) {
  auto lock = store.lock_writes();
  auto summary = get_profile(store, session_id, profile_id);
  if (!summary) return common::unexpected(Error::profile_not_found(profile_id));
  const GameProfile& stored = summary->profile;
  if (!stored.stock_id) return common::unexpected(Error::stock_item_required());
  const StockProfileRecord* row = find_stock_profile(*stored.stock_id);
  if (!row) {
    return common::unexpected(
        Error::invalid_data("unknown stock profile '" + *stored.stock_id + "'"));
  }
  auto fresh = build_stock_profile(*row, session_id);
  if (!fresh) return common::unexpected(std::move(fresh).error());
  fresh->created_at = stored.created_at;
  if (auto written = write_profile_yaml(store.root() / summary->file_path, *fresh); !written) {
    return written;
  }
  return load_library(store);
}

common::Result<std::shared_ptr<GameSessionStore>, Error> open_store(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return common::unexpected(Error::io(root, ec.message()));
  auto store = empty_store(root);
  detail::ReadFiles read;
  for (const auto& row : stock_sessions()) {
    if (auto opened = open_stock_session(root, row, read); !opened) {
      // One stock session that cannot be written costs that session alone.
      LOG_WARN(kSeedingTarget, "stock game session could not be written or refreshed; skipping it",
               {{"stock_id", std::string(row.stock_id)}, {"error", opened.error().to_string()}});
    }
  }
  if (auto loaded = detail::load_library(*store, std::move(read), detail::ListingFailure::Logged);
      !loaded) {
    return common::unexpected(std::move(loaded).error());
  }
  return store;
}

}  // namespace game_sessions
