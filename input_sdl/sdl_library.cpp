/*
 * Fills a table with SDL2's functions at run time. load() opens the library and looks up each name
 * in the header's list; sdl_library() runs it on the first call and afterwards answers from the
 * stored result, so a failure is remembered and not retried.
 */
#include "input_sdl/sdl_library.hpp"

#include <dlfcn.h>

namespace input_sdl {

namespace {

// SDL2's stable ABI name.
constexpr const char* kSdlLibrary = "libSDL2-2.0.so.0";

struct Loaded {
  SdlLibrary functions;
  std::string error;
};

Loaded load() {
  Loaded loaded;
  void* handle = ::dlopen(kSdlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    loaded.error = why != nullptr ? why : std::string("cannot open ") + kSdlLibrary;
    return loaded;
  }
  // Kept open for the life of the process, like a library the program links.
#define KESTRELINK_SDL_LOAD(name)                                                        \
  if (loaded.error.empty()) {                                                            \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
    if (loaded.functions.name == nullptr)                                                \
      loaded.error = std::string(kSdlLibrary) + " has no " #name;                        \
  }
  // Expands to one lookup per listed function. The first missing symbol sets error, which makes
  // the rest skip, so the text names that symbol.
  KESTRELINK_SDL_FUNCTIONS(KESTRELINK_SDL_LOAD)
#undef KESTRELINK_SDL_LOAD
  return loaded;
}

}  // namespace

const SdlLibrary* sdl_library(std::string* why) {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) {
    if (why != nullptr) *why = loaded.error;
    return nullptr;
  }
  return &loaded.functions;
}

}  // namespace input_sdl
