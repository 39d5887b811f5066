// Keeping a damaged stored file for the user before the program replaces it: the file is copied
// or moved to "<file>.bak", else the first free "<file>.bak.N". A file that stays damaged is
// kept once, not once per start: a backup that already holds the same bytes is taken instead.
//
//   auto kept = common::set_aside(dir / "library.json", common::AsideBy::Move);
//   if (kept) log("kept as " + kept->path.string());
#pragma once

#include <filesystem>

#include "common/atomic_file.hpp"
#include "common/result.hpp"

namespace common {

enum class AsideBy : bool { Copy, Move };

struct SetAside {
  std::filesystem::path path;  // where the bytes are kept
  bool fresh = true;           // false: an earlier backup already held them; nothing was made
};

// Moving works for any kind of entry (a folder, a FIFO); copying only for a regular file. An
// earlier backup counts as the same only when both are regular files with equal bytes. IoError
// naming the backup path when the copy or move fails.
Result<SetAside, IoError> set_aside(const std::filesystem::path& file, AsideBy how);

}  // namespace common
