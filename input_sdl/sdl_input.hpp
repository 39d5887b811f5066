// Joysticks, throttles, pedals and game controllers through SDL2: the thread "sdl-input"
// initialises SDL on itself, opens every device present at start and every one that arrives,
// and queues one input event per SDL control event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "input_events/input_service.hpp"

namespace input_sdl {

inline constexpr std::string_view kLogTarget = "input_sdl";
// The standard layout of a game controller.
inline constexpr std::uint16_t kControllerAxes = 6;
inline constexpr std::uint16_t kControllerButtons = 21;

enum class ErrorKind { SpawnFailed };

struct Error {
  ErrorKind kind = ErrorKind::SpawnFailed;
  std::string reason;  // the operating system's text
  // "Failed to spawn input thread: <reason>"
  std::string message() const;
};

// SDL's hat bits to the compass code; an unknown value gives N.
input_events::HatDirection hat_direction_from_sdl(std::uint8_t sdl_hat);
// value / 32767 within -1..1.
float joystick_axis_value(std::int16_t raw);
// Sticks as joystick axes; the two triggers (axes 4 and 5), which SDL reports from 0 to 32767,
// within 0..1, so that a released trigger reads 0.
float controller_axis_value(std::uint8_t axis, std::int16_t raw);

// Enters a newly opened device in the list under its mutex. When its id is listed already, it
// becomes the id, ":" and the instance id, for its row and all its events.
void register_device(input_events::DeviceList& devices, input_events::DeviceSummary& summary,
                     std::int32_t instance_id);

void push_input_event_drop_oldest(input_events::InputSender& sender,
                                  input_events::InputReceiver& own_receiver,
                                  input_events::InputEvent event);

// Asks for the calling thread's highest normal priority; false, with a warning that gives the
// system's reason, when it is refused (an ordinary user on Linux without a nice allowance).
bool raise_thread_priority();

// Starts the service on the thread "sdl-input".
common::Result<input_events::InputService, Error> spawn_input_thread();

}  // namespace input_sdl
