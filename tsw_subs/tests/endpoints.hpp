// The endpoints the subscription tests read.
#pragma once

namespace tsw_subs_test {

inline constexpr const char* kSpeed = "CurrentDrivableActor.Function.HUD_GetSpeed";
inline constexpr const char* kThrottle = "CurrentDrivableActor/Throttle(Lever).InputValue";
inline constexpr const char* kBrake = "CurrentDrivableActor/TrainBrake_F.InputValue";

}  // namespace tsw_subs_test
