// SDL2, loaded on first use rather than with the program: its start then skips SDL and the sound
// and display libraries it brings, which the joystick thread loads once the engine starts.
#pragma once

#include <SDL.h>

#include <string>

namespace input_sdl {

// The functions of SDL2 this component calls.
#define KESTRELINK_SDL_FUNCTIONS(X)  \
  X(SDL_AddEventWatch)               \
  X(SDL_DelEventWatch)               \
  X(SDL_GameControllerClose)         \
  X(SDL_GameControllerEventState)    \
  X(SDL_GameControllerGetJoystick)   \
  X(SDL_GameControllerGetProduct)    \
  X(SDL_GameControllerGetVendor)     \
  X(SDL_GameControllerName)          \
  X(SDL_GameControllerOpen)          \
  X(SDL_GetError)                    \
  X(SDL_Init)                        \
  X(SDL_InitSubSystem)               \
  X(SDL_IsGameController)            \
  X(SDL_JoystickAttachVirtualEx)     \
  X(SDL_JoystickClose)               \
  X(SDL_JoystickDetachVirtual)       \
  X(SDL_JoystickEventState)          \
  X(SDL_JoystickGetDeviceGUID)       \
  X(SDL_JoystickGetDeviceInstanceID) \
  X(SDL_JoystickGetGUID)             \
  X(SDL_JoystickGetGUIDString)       \
  X(SDL_JoystickInstanceID)          \
  X(SDL_JoystickName)                \
  X(SDL_JoystickNumAxes)             \
  X(SDL_JoystickNumButtons)          \
  X(SDL_JoystickNumHats)             \
  X(SDL_JoystickOpen)                \
  X(SDL_JoystickPath)                \
  X(SDL_JoystickSetVirtualAxis)      \
  X(SDL_JoystickSetVirtualButton)    \
  X(SDL_NumJoysticks)                \
  X(SDL_PollEvent)                   \
  X(SDL_Quit)                        \
  X(SDL_QuitSubSystem)               \
  X(SDL_SetHint)                     \
  X(SDL_SetThreadPriority)           \
  X(SDL_TLSCleanup)                  \
  X(SDL_WasInit)

struct SdlLibrary {
#define KESTRELINK_SDL_MEMBER(name) decltype(&::name) name = nullptr;
  KESTRELINK_SDL_FUNCTIONS(KESTRELINK_SDL_MEMBER)
#undef KESTRELINK_SDL_MEMBER
};

// SDL2's functions, loaded once (safe under concurrent first use); nullptr when the library or
// one of its functions cannot be loaded, with the loader's reason in *why.
const SdlLibrary* sdl_library(std::string* why = nullptr);

// The loaded library: only once sdl_library() has given one.
inline const SdlLibrary& sdl() { return *sdl_library(); }

}  // namespace input_sdl
