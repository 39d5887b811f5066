// Writes the TypeScript declarations of the records the page receives, the page's command
// wrappers and its list of games, to the files named by its three arguments. A file is replaced
// only when its text changes, so that the interface's build does not run again for nothing.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/command_types.hpp"
#include "app/game_types.hpp"
#include "common/atomic_file.hpp"

namespace {
bool write_if_changed(const std::filesystem::path& out, const std::string& text) {
  if (auto old = common::read_file(out); old && *old == text) return true;
  std::error_code ec;
  std::filesystem::create_directories(out.parent_path(), ec);
  if (auto w = common::write_file_atomic(out, text); !w) {
    std::fprintf(stderr, "kestrelink_record_types: cannot write %s: %s\n", out.c_str(),
                 w.error().message.c_str());
    return false;
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kestrelink_record_types RECORDS.ts COMMANDS.ts GAMES.ts\n");
    return 2;
  }
  const auto files = app::command_types::typescript();
  const bool ok = write_if_changed(argv[1], files.records) &&
                  write_if_changed(argv[2], files.commands) &&
                  write_if_changed(argv[3], app::game_types::typescript());
  return ok ? 0 : 1;
}
