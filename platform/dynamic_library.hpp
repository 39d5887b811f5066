// Dynamic libraries loaded at run time: open a file, look a C symbol up, close. On Linux the
// back end is dlopen; the error carries the loader's own text.
//
//   auto lib = platform::DynamicLibrary::open("/opt/plugins/libraildriver.so");
//   auto fn = lib->symbol("GetLocoName");  // void*, cast by the caller
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace platform {

struct LibraryError {
  std::string message;  // the system's text, e.g. dlerror()
};

// Move-only; closing happens when the last move of it is destroyed.
class DynamicLibrary {
 public:
  static common::Result<DynamicLibrary, LibraryError> open(const std::filesystem::path& path);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The address of an exported symbol.
  common::Result<void*, LibraryError> symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace platform
