#include <dlfcn.h>

#include <utility>

#include "platform/dynamic_library.hpp"

namespace platform {

namespace {

LibraryError last_error(const char* fallback) {
  const char* text = dlerror();
  return LibraryError{text ? text : fallback};
}

}  // namespace

common::Result<DynamicLibrary, LibraryError> DynamicLibrary::open(
    const std::filesystem::path& path) {
  dlerror();
  // Every symbol bound at once, so a library with a missing dependency fails here.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return common::unexpected(last_error("dlopen failed"));
  return DynamicLibrary(handle);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

common::Result<void*, LibraryError> DynamicLibrary::symbol(const char* name) const {
  dlerror();
  void* address = dlsym(handle_, name);
  // A symbol may be null itself; only dlerror tells a failure.
  if (const char* text = dlerror()) return common::unexpected(LibraryError{text});
  return address;
}

}  // namespace platform
