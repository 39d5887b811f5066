// Writes the TypeScript declarations of the records the page receives to the file named by its
// one argument. The file is replaced only when its text changes, so that the interface's build
// does not run again for nothing.
#include "app/record_types.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/atomic_file.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrelink_record_types OUTPUT.ts\n");
    return 2;
  }
  const std::string text = app::record_types::typescript();
  const std::filesystem::path out = argv[1];
  if (auto old = common::read_file(out); old && *old == text) return 0;
  std::error_code ec;
  std::filesystem::create_directories(out.parent_path(), ec);
  if (auto w = common::write_file_atomic(out, text); !w) {
    std::fprintf(stderr, "kestrelink_record_types: cannot write %s: %s\n", out.c_str(),
                 w.error().message.c_str());
    return 1;
  }
  return 0;
}
