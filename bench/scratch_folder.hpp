// A benchmark's scratch folder: made fresh in TMPDIR and removed only while it is still the
// folder made, also when a signal ends the process (testing_support::TempDir). Where none can be
// made the program ends at once, saying why and naming TMPDIR: without it nothing is measured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "testing/temp_dir.hpp"

namespace bench {

inline std::unique_ptr<testing_support::TempDir> scratch_folder(const char* bench) {
  try {
    return std::make_unique<testing_support::TempDir>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", bench, e.what());
    std::exit(1);
  }
}

}  // namespace bench
